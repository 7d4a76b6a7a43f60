/*
 * Handles the exit and restart commands. exit takes an optional integer code, which defaults to 0.
 * Both commands resolve the page's call before handing control to the application.
 */
#include "framework/plugins/process_plugin.h"

#include "framework/app.h"

namespace framework {

std::map<std::string, CommandHandler> ProcessPlugin::commands() {
  return {
      {"exit",
       [](Invocation& inv) {
         const auto code = inv.args.value("code", nlohmann::json(0));
         if (!code.is_number_integer()) return inv.respond.reject("exit needs a whole-number code");
         // The call is answered before app.exit runs. A code that is not an integer, such as 1.5
         // or "1", is refused and nothing exits.
         inv.respond.resolve(nullptr);
         inv.app.exit(code.get<int>());
       }},
      {"restart",
       [](Invocation& inv) {
         inv.respond.resolve(nullptr);
         inv.app.restart();
       }},
  };
}

}  // namespace framework
