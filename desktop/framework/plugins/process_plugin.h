// Exit and restart of the program: "plugin:process|exit" {code} and
// "plugin:process|restart". Both run the exit-requested hooks first; a
// restart then executes the program anew by the path resolved at start.
#pragma once

#include "framework/plugin.h"

namespace framework {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  std::vector<std::string> defaultCommands() const override { return {"exit", "restart"}; }
  std::map<std::string, CommandHandler> commands() override;
};

}  // namespace framework
