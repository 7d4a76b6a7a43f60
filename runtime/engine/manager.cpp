#include "engine/manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/ids.h"
#include "base/log.h"
#include "base/stop_wait.h"
#include "common/files.h"
#include "common/local_port.h"
#include "engine/child_process.h"
#include "engine/http_client.h"

namespace kesto::engine {
namespace {

using common::Error;

// Variables that llama-server reads as options: an inherited one would
// silently change how the engine runs, so only the key set here gets through.
std::vector<std::string> engineEnvironment(const std::string& apiKey) {
  std::vector<std::string> env;
  for (std::string& entry : base::currentEnvironment()) {
    if (!entry.starts_with("LLAMA_")) env.push_back(std::move(entry));
  }
  env.push_back("LLAMA_API_KEY=" + apiKey);
  return env;
}

// The size of the file at `path`, 0 when it cannot be read.
std::streamoff fileLength(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// The last line that is not blank in what the file at `path` holds past
// `from`, or "" (at most the last 4 KiB are read).
std::string lastLineFrom(const std::string& path, std::streamoff from) {
  constexpr std::streamoff kTail = 4096;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end <= from) return {};
  const std::streamoff start = std::max(from, end - kTail);
  std::string tail(static_cast<size_t>(end - start), '\0');
  in.seekg(start);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<size_t>(in.gcount()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' ')) {
    tail.pop_back();
  }
  const size_t newline = tail.rfind('\n');
  return newline == std::string::npos ? tail : tail.substr(newline + 1);
}

// A loopback port that was free a moment ago (bind 127.0.0.1:0), or 11589
// when none can be learned.
int availableLocalPort() {
  constexpr int kFallback = 11589;
  const int port = common::freeLoopbackPort();
  return port > 0 ? port : kFallback;
}

// The path of `name` on PATH, or empty.
std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";  // an empty entry means the working folder
    std::string candidate = common::joinPath(dir, name);
    if (common::isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

Manager::Manager(std::string bin, std::string logDir, base::Spawner& spawner,
                 ManagerOptions options)
    : options_(options),
      bin_(bin.empty() ? lookPath("llama-server") : std::move(bin)),
      logDir_(std::move(logDir)),
      spawner_(spawner),
      port_(availableLocalPort()),
      baseURL_("http://127.0.0.1:" + std::to_string(port_)),
      client_(std::make_unique<LoopbackClient>()) {}

Manager::~Manager() {
  {
    common::MutexLock lock(mu_);
    stopLocked();
  }
  client_.reset();
}

bool Manager::Available() const { return !bin_.empty() && common::fileExists(bin_); }

EngineStatus Manager::Status() {
  common::MutexLock lock(mu_);
  const bool available = Available();
  return {available,
          available ? "llama.cpp 已就绪" : "未找到 llama-server，请设置 KESTO_LLAMA_SERVER",
          active_.modelID};
}

common::Status Manager::Close() {
  common::MutexLock lock(mu_);
  stopLocked();
  return common::Ok();
}

bool Manager::stopIfServing(const std::string& modelID) {
  common::MutexLock lock(mu_);
  if (child_ == nullptr || active_.modelID != modelID) return false;
  stopLocked();
  return true;
}

common::Status Manager::ensureLoaded(std::stop_token stop, const LoadParams& params) {
  common::Result<std::string> key = ensureLoadedKey(std::move(stop), params);
  if (!key) return key.error();
  return common::Ok();
}

common::Result<std::string> Manager::ensureLoadedKey(std::stop_token stop,
                                                     const LoadParams& params) {
  common::MutexLock lock(mu_);
  if (!Available()) {
    return common::NotFound("本地推理引擎尚未安装，请在设置中配置 llama-server");
  }
  if (child_ != nullptr && active_ == params && childHealthyLocked()) {
    return apiKey_;
  }
  stopLocked();

  // A start that fails is logged with the engine's own last words, so that
  // the user sees why without opening engine.log.
  const std::string logPath = common::joinPath(logDir_, "engine.log");
  const std::streamoff logStart = fileLength(logPath);
  auto failed = [&](Error e) {
    std::string line = "start llama-server for " + params.modelID + " failed: " + e.message();
    if (const std::string last = lastLineFrom(logPath, logStart); !last.empty()) {
      line += " (engine.log: " + last + ")";
    }
    base::logLine(line);
    return e;
  };
  if (common::Result<std::string> started = startLocked(params); !started) {
    return failed(started.error());
  }

  const auto deadline = std::chrono::steady_clock::now() + options_.loadTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stop.stop_requested()) return common::Cancelled();
    if (std::optional<common::Status> exit = child_->exitResult()) {
      clearProcessLocked();
      if (exit->ok()) {
        return failed(common::Internal("推理引擎启动后立即退出，请查看 engine.log"));
      }
      return failed(Error(exit->error().kind(),
                          "推理引擎启动失败: " + exit->error().message() + "，请查看 engine.log"));
    }
    if (childHealthyLocked()) return apiKey_;
    (void)base::sleepUnlessStopped(stop, options_.healthInterval);
  }
  stopLocked();
  return failed(common::Timeout("模型加载超时"));
}

common::Result<std::string> Manager::startLocked(const LoadParams& params) {
  if (common::Status s = common::makeDirs(logDir_); !s) return s.error();
  const std::string logPath = common::joinPath(logDir_, "engine.log");
  common::FileDescriptor log(
      ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!log.valid()) return common::errnoError("open", logPath, errno);

  // The key reaches the child through its environment, which other local
  // users cannot read, unlike its command line.
  const std::string key = base::randomHex(32);
  if (key.empty()) {
    return common::Internal("engine key: the random source failed");
  }
  base::SpawnRequest request;
  request.argv = {bin_,
                  "--model",
                  params.modelPath,
                  "--host",
                  "127.0.0.1",
                  "--port",
                  std::to_string(port_),
                  "--ctx-size",
                  std::to_string(params.contextLength),
                  "--jinja",
                  "--n-gpu-layers",
                  "99",
                  "--no-webui"};
  if (!params.visionPath.empty()) {
    request.argv.push_back("--mmproj");
    request.argv.push_back(params.visionPath);
  }
  request.env = engineEnvironment(key);
  request.stdoutFd = log.get();
  request.stderrFd = log.get();
  common::Result<std::unique_ptr<ChildProcess>> child = ChildProcess::start(spawner_, request);
  if (!child) return child.error();
  child_ = std::move(*child);
  logFile_ = std::move(log);
  active_ = params;
  apiKey_ = key;
  return key;
}

bool Manager::childHealthyLocked() {
  // A health answer counts only while our own child lives, before and after
  // the probe: once it has died, a stranger listening on the port (one that
  // made it fail to listen, say) could answer in its place.
  return !child_->exitResult() && healthy() && !child_->exitResult();
}

bool Manager::healthy() const {
  return client_->getStatus(baseURL_ + "/health", options_.healthTimeout) == 200;
}

void Manager::stopLocked() {
  if (child_ != nullptr) {
    child_->requestStop();
    if (!child_->waitFor(options_.stopWait)) {
      child_->requestStop();
      (void)child_->waitFor(options_.stopWaitAgain);
    }
  }
  clearProcessLocked();
}

void Manager::clearProcessLocked() {
  logFile_.reset();
  child_.reset();
  active_ = {};
  apiKey_.clear();
}

}  // namespace kesto::engine
