// Which plugin commands a window may invoke: a command is admitted when a
// capability of the window grants the plugin's permission set and the set
// holds the command.
#pragma once

#include <string_view>
#include <vector>

#include "framework/context.h"
#include "framework/plugin.h"

namespace framework {

bool permits(const std::vector<Capability>& capabilities, std::string_view window,
             const Plugin& plugin, std::string_view command);

}  // namespace framework
