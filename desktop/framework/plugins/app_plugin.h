// The application's own facts for the page: "plugin:app|version" and "name".
#pragma once

#include "framework/plugin.h"

namespace framework {

class AppPlugin : public Plugin {
 public:
  std::string name() const override { return "app"; }
  std::string permissionSet() const override { return "core:default"; }
  std::vector<std::string> defaultCommands() const override { return {"version", "name"}; }
  std::map<std::string, CommandHandler> commands() override;
};

}  // namespace framework
