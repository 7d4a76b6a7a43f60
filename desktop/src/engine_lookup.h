// Where the engine program that the runtime should run is found.
#pragma once

#include <optional>
#include <string>

namespace kesto::desktop {

// `configured` (the program's own KESTO_LLAMA_SERVER) when it names a
// regular file, links followed; else "engine/llama-server" in the resource
// folder when that is one; else none, and the runtime inherits whatever the
// variable holds.
std::optional<std::string> findEngine(const std::optional<std::string>& configured,
                                      const std::optional<std::string>& resourceDir);

}  // namespace kesto::desktop
