/*
 * Answers the page's app version and name commands by resolving each invocation with the matching
 * field of the application's context.
 */
#include "framework/plugins/app_plugin.h"

#include "framework/app.h"

namespace framework {

std::map<std::string, CommandHandler> AppPlugin::commands() {
  return {
      {"version", [](Invocation& inv) { inv.respond.resolve(inv.app.context().version); }},
      {"name", [](Invocation& inv) { inv.respond.resolve(inv.app.context().productName); }},
  };
}

}  // namespace framework
