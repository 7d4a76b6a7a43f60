/*
 * Takes an exclusive flock on kesto-runtime.lock inside the data folder, retrying every 50 ms
 * until the patience runs out. The lock lasts as long as the returned descriptor stays open.
 */
#include "base/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "base/files.h"

namespace kesto::base {

Result<FileDescriptor> lockDataFolder(const std::string& home, std::chrono::milliseconds patience) {
  const std::string path = joinPath(home, "kesto-runtime.lock");
  // Close-on-exec, so that llama-server and the document helpers never keep
  // the folder held after the runtime is gone.
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return errnoError("open", path, errno);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // With zero patience the deadline has already passed after the first failed try, so exactly one
  // attempt is made. An interrupted call is retried without checking the deadline.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errnoError("lock", path, errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      return InvalidArgument("data folder " + home +
                             " is in use by another kesto-runtime; only one may serve it");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fd;
}

}  // namespace kesto::base
