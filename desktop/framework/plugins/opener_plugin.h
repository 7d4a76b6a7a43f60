// Opens addresses outside the program with the system's default handler
// (a browser, a mail program): "plugin:opener|open_url", the links the user
// followed that the navigation lock turns away, and, with the link hook on,
// the page's links that ask for a new window.
#pragma once

#include <functional>

#include "common/result.h"
#include "framework/plugin.h"

namespace framework {

class OpenerPlugin : public Plugin {
 public:
  // Opens one address; the default asks GIO for the system's handler.
  using Launcher = std::function<common::Status(const std::string& url)>;

  struct Options {
    bool linkHook = false;
    Launcher launcher;
  };

  explicit OpenerPlugin(Options options);

  std::string name() const override { return "opener"; }
  std::vector<std::string> defaultCommands() const override { return {"open_url"}; }
  std::map<std::string, CommandHandler> commands() override;
  std::vector<std::string> pageScripts() const override;
  bool openExternal(const std::string& url) override;

  // Opens a mailto, tel, http or https address; any other is refused.
  common::Status openUrl(const std::string& url);

 private:
  Options options_;
};

}  // namespace framework
