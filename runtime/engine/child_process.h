// One child process watched through a pidfd, so that its end can be polled,
// waited for with a time limit and signalled without racing a reused pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/spawner.h"
#include "common/file_descriptor.h"
#include "common/result.h"

namespace kesto::engine {

class ChildProcess {
 public:
  // Starts the program through `spawner`; the start error is returned unchanged.
  static common::Result<std::unique_ptr<ChildProcess>> start(base::Spawner& spawner,
                                                             const base::SpawnRequest& request);
  // Closes the pidfd; a process still running is left alone.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit result once the process has ended (reaping it), else nothing.
  // Ok for exit code 0; otherwise an error such as "exit status 1" or
  // "signal: killed". Once known, the same result is given on every call.
  std::optional<common::Status> exitResult() { return waitFor(std::chrono::milliseconds(0)); }
  // As exitResult, waiting up to `limit` for the end.
  std::optional<common::Status> waitFor(std::chrono::milliseconds limit);

  // SIGKILL: llama-server with an open stream takes many seconds to honour
  // SIGTERM, and it keeps no state worth a clean exit. Failures are ignored.
  void requestStop();

 private:
  ChildProcess(pid_t pid, common::FileDescriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid_;
  common::FileDescriptor pidfd_;
  std::optional<common::Status> result_;
};

// The text of a wait status as the runtime's log has always shown it:
// "exit status 2", "signal: killed", "signal: segmentation fault (core dumped)".
std::string exitText(int waitStatus);

}  // namespace kesto::engine
