// A plugin: a named group of commands the page reaches as
// "plugin:NAME|COMMAND", with the default permission set that a capability
// may grant, scripts for every page, and hooks into the application's life.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

namespace framework {

class App;

using CommandHandler = std::function<void(Invocation&)>;

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string name() const = 0;
  virtual std::map<std::string, CommandHandler> commands() { return {}; }
  // The permission set whose grant admits defaultCommands().
  virtual std::string permissionSet() const { return name() + ":default"; }
  virtual std::vector<std::string> defaultCommands() const { return {}; }
  // Scripts injected into the page's main frame at document start.
  virtual std::vector<std::string> pageScripts() const { return {}; }
  // Offers an address that the page may not navigate to inside the program;
  // true when the plugin took it (opened it outside).
  virtual bool openExternal(const std::string& /*url*/) { return false; }

  // On the main thread: once the application is built, and after its loop ended.
  virtual void attach(App& /*app*/) {}
  virtual void shutdown() {}
};

}  // namespace framework
