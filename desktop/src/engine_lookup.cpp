/*
 * Picks the engine path: the configured path when it is a regular file, else the bundled one under
 * the resource folder, else none.
 */
#include "src/engine_lookup.h"

#include "common/files.h"

namespace kesto::desktop {

std::optional<std::string> findEngine(const std::optional<std::string>& configured,
                                      const std::optional<std::string>& resourceDir) {
  if (configured && common::isRegularFile(*configured)) return configured;
  if (resourceDir) {
    std::string bundled =
        common::joinPath(common::joinPath(*resourceDir, "engine"), "llama-server");
    if (common::isRegularFile(bundled)) return bundled;
  }
  return std::nullopt;
}

}  // namespace kesto::desktop
