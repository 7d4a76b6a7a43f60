/*
 * Ends the service when its parent process exits. A detached thread polls a pidfd for the parent
 * about once a second. The stop source is triggered when the pidfd becomes readable or poll fails,
 * or at once if the pidfd cannot be opened. The thread closes the pidfd when it leaves its loop.
 */
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "lifetime.h"

namespace kesto::runtime {

void watchParent(std::stop_source service, pid_t parent) {
  if (parent < 2) return;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (pidfd < 0) {
    base::logLine("open desktop parent process failed: " + base::errnoText(errno));
    service.request_stop();
    return;
  }
  std::thread([service, pidfd]() mutable {
    std::mutex mu;
    std::condition_variable_any tick;
    const std::stop_token stopped = service.get_token();
    std::unique_lock lock(mu);
    for (;;) {
      // A one-second tick that the end of the service cuts short.
      if (tick.wait_for(lock, stopped, std::chrono::seconds(1), [] { return false; })) break;
      // The predicate is always false, so wait_for returns false on both timeout and stop; the
      // stop is therefore checked here.
      if (stopped.stop_requested()) break;
      pollfd fd{pidfd, POLLIN, 0};
      const int result = ::poll(&fd, 1, 0);
      if (result == 0) continue;  // still alive
      if (result < 0 && errno == EINTR) continue;
      // A readable pidfd means the parent has exited. Any other outcome except EINTR is logged,
      // and both cases stop the service.
      if (result < 0 || (fd.revents & POLLIN) == 0) {
        base::logLine("watch desktop parent process failed: result=" + std::to_string(result));
      }
      service.request_stop();
      break;
    }
    ::close(pidfd);
  }).detach();
}

}  // namespace kesto::runtime
