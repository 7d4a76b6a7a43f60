#include "engine/manager.h"

#include <unistd.h>

#include <cstdlib>

#include "base/files.h"

namespace kesto::engine {

std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = base::joinPath(dir, name);
    if (base::isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

Manager::Manager(std::string bin, std::string logDir, base::Spawner& spawner)
    : bin_(bin.empty() ? lookPath("llama-server") : std::move(bin)),
      logDir_(std::move(logDir)),
      spawner_(spawner) {}

Manager::~Manager() = default;

bool Manager::Available() const { return !bin_.empty() && base::fileExists(bin_); }

EngineStatus Manager::Status() {
  std::lock_guard lock(mu_);
  const bool available = Available();
  return {available, available ? "llama.cpp 已就绪" : "未找到 llama-server，请设置 KESTO_LLAMA_SERVER",
          activeModel_};
}

base::Status Manager::Close() {
  std::lock_guard lock(mu_);
  return base::Ok();
}

}  // namespace kesto::engine
