// The runtime's log: one line per event on standard error, prefixed with the
// local date and time ("2026/12/16 07:31:41 ").
#pragma once

#include <string_view>

namespace kesto::base {

void logLine(std::string_view text);

}  // namespace kesto::base
