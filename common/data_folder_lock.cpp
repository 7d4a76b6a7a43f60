#include "common/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "common/files.h"

namespace common {

Result<FileDescriptor> lockDataFolder(const std::string& home, std::string_view holder,
                                      std::chrono::milliseconds patience) {
  // The lock sits on the folder, not on a file in it: a clean-up tool or a
  // sync client may delete or replace any file inside, and a lock on a file
  // that is gone no longer keeps a second server out. It is a flock, which
  // belongs to this one open description: closing other descriptors of the
  // folder (each save syncs it) leaves it held. Close-on-exec, so that the
  // holder's children never keep the folder held after the holder is gone.
  FileDescriptor fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errnoError("open", home, errno);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errnoError("lock", home, errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      return InvalidArgument("data folder " + home + " is in use by another " +
                             std::string(holder) + "; only one may serve it");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fd;
}

}  // namespace common
