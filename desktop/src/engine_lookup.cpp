#include "src/engine_lookup.h"

#include "base/files.h"

namespace kesto::desktop {

std::optional<std::string> findEngine(const std::optional<std::string>& configured,
                                      const std::optional<std::string>& resourceDir) {
  if (configured && base::isRegularFile(*configured)) return configured;
  if (resourceDir) {
    std::string bundled = base::joinPath(base::joinPath(*resourceDir, "engine"), "llama-server");
    if (base::isRegularFile(bundled)) return bundled;
  }
  return std::nullopt;
}

}  // namespace kesto::desktop
