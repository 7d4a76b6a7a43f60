/*
 * Stops the service when the desktop parent ends, by watching a pidfd, which turns readable once
 * that process exits. The watch is opened up front, and a detached thread checks it without
 * blocking once a second. The thread also ends when the service stops first.
 */
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "base/log.h"
#include "base/stop_wait.h"
#include "common/file_descriptor.h"
#include "common/files.h"
#include "lifetime.h"

namespace kesto::runtime {

void watchParent(std::stop_source service, pid_t parent) {
  if (parent < 2) return;
  // Opened before the thread starts, so that a parent which cannot be watched stops the service
  // here and now.
  common::FileDescriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, parent, 0)));
  if (!pidfd.valid()) {
    base::logLine("open desktop parent process failed: " + common::errnoText(errno));
    service.request_stop();
    return;
  }
  std::thread([service, pidfd = std::move(pidfd)]() mutable {
    const std::stop_token stopped = service.get_token();
    // A one-second tick that the end of the service cuts short.
    while (base::sleepUnlessStopped(stopped, std::chrono::seconds(1))) {
      pollfd fd{pidfd.get(), POLLIN, 0};
      const int result = ::poll(&fd, 1, 0);
      if (result == 0) continue;  // still alive
      if (result < 0 && errno == EINTR) continue;
      // Readable means the parent ended. Anything else (a poll error or only error flags) is
      // logged, and the service stops either way.
      if (result < 0 || (fd.revents & POLLIN) == 0) {
        base::logLine("watch desktop parent process failed: result=" + std::to_string(result));
      }
      service.request_stop();
      break;
    }
  }).detach();
}

}  // namespace kesto::runtime
