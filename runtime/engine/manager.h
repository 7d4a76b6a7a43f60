// The manager of the one llama-server process that serves answers: it starts
// the process on demand, keeps it while the same model, vision projector and
// context size are asked for, replaces it otherwise, and runs streamed chat
// completions against it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/spawner.h"
#include "common/file_descriptor.h"
#include "common/mutex.h"
#include "common/result.h"
#include "engine/chat_stream.h"
#include "engine/load_params.h"
#include "engine/message.h"

namespace kesto::engine {

class ChildProcess;
class LoopbackClient;

// What the health route reports of the engine.
struct EngineStatus {
  bool available = false;
  std::string message;
  std::string activeModel;  // empty when no process serves a model
};

// Time limits of the manager; tests shorten them.
struct ManagerOptions {
  std::chrono::milliseconds loadTimeout{120000};  // health wait after a start
  std::chrono::milliseconds healthInterval{350};  // between health probes
  std::chrono::milliseconds healthTimeout{500};   // one health probe in all
  std::chrono::milliseconds stopWait{3000};       // for the end after the kill
  std::chrono::milliseconds stopWaitAgain{1000};  // after a second kill
};

class Manager {
 public:
  // `bin` empty: "llama-server" is looked up on the search path (once). Learns
  // the port now; starts nothing.
  Manager(std::string bin, std::string logDir, base::Spawner& spawner,
          ManagerOptions options = ManagerOptions());
  // Kills llama-server, if any, and waits for it.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // A program path is known and names an existing file; checked anew each call.
  bool Available() const;
  // Waits while a model loads; names the model of the recorded process, also
  // one that is still loading or has died unnoticed.
  EngineStatus Status();
  // Kills llama-server, if any, and waits for it. Always succeeds; the manager
  // stays usable.
  common::Status Close();

  // Succeeds only when a healthy llama-server serves exactly `params`,
  // starting one when needed and waiting up to 120 s for it to load. A stop
  // during the wait gives a kCancelled error and leaves the loading process
  // recorded.
  common::Status ensureLoaded(std::stop_token stop, const LoadParams& params);

  // Runs one streamed chat completion for `messages`, after ensureLoaded, and
  // hands each piece to `onDelta` as it arrives, reasoning before answer text.
  // Ok means the reply was read to its end. A stop ends it at once with a
  // kCancelled error; an engine that dies or is replaced meanwhile, with a
  // kTransport error. Holds no lock while it streams.
  common::Status Chat(std::stop_token stop, const LoadParams& params,
                      const std::vector<Message>& messages, const DeltaFn& onDelta);

  // Stops the engine when it serves `modelID`, so that the model's files can
  // be removed; true when a process was stopped.
  bool stopIfServing(const std::string& modelID);

  // "http://127.0.0.1:<port>", fixed for the manager's life.
  const std::string& baseURL() const { return baseURL_; }

 private:
  // ensureLoaded, giving the key that the serving process expects.
  common::Result<std::string> ensureLoadedKey(std::stop_token stop, const LoadParams& params)
      EXCLUDES(mu_);
  common::Result<std::string> startLocked(const LoadParams& params) REQUIRES(mu_);
  bool healthy() const;
  bool childHealthyLocked() REQUIRES(mu_);
  void stopLocked() REQUIRES(mu_);
  void clearProcessLocked() REQUIRES(mu_);

  const ManagerOptions options_;
  common::Mutex mu_;
  const std::string bin_;
  const std::string logDir_;
  base::Spawner& spawner_;
  std::unique_ptr<ChildProcess> child_ GUARDED_BY(mu_);  // null when no process is recorded
  common::FileDescriptor logFile_ GUARDED_BY(mu_);       // engine.log, open while child_ is set
  LoadParams active_ GUARDED_BY(mu_);                    // what child_ serves; empty while none
  std::string apiKey_ GUARDED_BY(mu_);                   // the bearer key of the current process
  const int port_;
  const std::string baseURL_;
  // Health probes and completions, on connections kept open between calls.
  std::unique_ptr<LoopbackClient> client_;
};

}  // namespace kesto::engine
