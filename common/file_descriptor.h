// The one owner of a file descriptor: closes it when the owner
// goes, so that no way out of a function leaks it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace common {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Hands the descriptor over; the owner holds none after.
  int release() { return std::exchange(fd_, -1); }

  // Closes the one held, if any, and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) (void)::close(fd_);
    fd_ = fd;
  }

  // Closes now and tells how that went: 0, or the errno of a failed close,
  // which is where some file systems report a write that did not reach disk.
  int close() {
    if (fd_ < 0) return 0;
    const int r = ::close(std::exchange(fd_, -1));
    return r == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

}  // namespace common
