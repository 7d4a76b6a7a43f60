/*
 * Decides whether a window may run a plugin command: the command must be one of the plugin's
 * default commands, and some capability naming the window must grant the plugin's permission set.
 */
#include "framework/capability.h"

#include <algorithm>

namespace framework {

bool permits(const std::vector<Capability>& capabilities, std::string_view window,
             const Plugin& plugin, std::string_view command) {
  const auto commands = plugin.defaultCommands();
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) return false;
  const std::string set = plugin.permissionSet();
  // A single matching capability is enough, so an empty list denies every command.
  for (const Capability& c : capabilities) {
    const bool forWindow = std::find(c.windows.begin(), c.windows.end(), window) != c.windows.end();
    if (forWindow &&
        std::find(c.permissions.begin(), c.permissions.end(), set) != c.permissions.end()) {
      return true;
    }
  }
  return false;
}

}  // namespace framework
