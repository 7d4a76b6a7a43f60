#include "chats/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/files.h"

namespace kesto::chats {
namespace {

constexpr uint64_t kSlice = uint64_t{4} << 20;

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file systems and kernels that copy no range between files in place.
bool copyRefused(int err) {
  return err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EPERM;
}

}  // namespace

common::Result<ReplacementFile> ReplacementFile::create(const std::string& path) {
  if (common::Status s = common::makeDirs(folderOf(path)); !s) return s.error();
  const std::string tmp = path + ".tmp";
  // Open for reading too: the next save copies from it.
  common::FileDescriptor fd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return common::errnoError("open", tmp, errno);
  return ReplacementFile(path, std::move(fd));
}

common::Status ReplacementFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // At its own offset: copies move no file position.
    const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::errnoError("write", tmp_, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<uint64_t>(n);
  }
  return common::Ok();
}

common::Status ReplacementFile::copy(int from, uint64_t offset, uint64_t length) {
  auto in = static_cast<off_t>(offset);
  auto out = static_cast<off_t>(size_);
  while (length > 0 && inKernel_) {
    // In slices, each sent on to the disk as soon as it is copied, so that the
    // disk writes while the rest is copied and the fsync in commit, which
    // alone makes the file durable, has less left to wait for.
    const size_t slice = static_cast<size_t>(std::min<uint64_t>(length, kSlice));
    const ssize_t n = ::copy_file_range(from, &in, fd_.get(), &out, slice, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Refused before anything was copied: the same bytes through memory.
      if (copyRefused(errno) && in == static_cast<off_t>(offset)) {
        inKernel_ = false;
        break;
      }
      return common::errnoError("copy", tmp_, errno);
    }
    if (n == 0) return common::FileSystem("copy " + tmp_ + ": the replaced file ended early");
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(size_), n, SYNC_FILE_RANGE_WRITE);
    length -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
    size_ += static_cast<uint64_t>(n);
  }
  if (length == 0) return common::Ok();
  return copyThroughMemory(from, offset, length);
}

common::Status ReplacementFile::copyThroughMemory(int from, uint64_t offset, uint64_t length) {
  bounce_.resize(size_t{1} << 20);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, bounce_.size()));
    const ssize_t n = ::pread(from, bounce_.data(), want, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::errnoError("read", path_, errno);
    }
    if (n == 0) return common::FileSystem("copy " + tmp_ + ": the replaced file ended early");
    if (common::Status s = write(std::string_view(bounce_.data(), static_cast<size_t>(n))); !s) {
      return s;
    }
    length -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return common::Ok();
}

common::Result<common::FileDescriptor> ReplacementFile::commit() {
  if (::fsync(fd_.get()) != 0) return common::errnoError("sync", tmp_, errno);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return common::errnoError("rename", tmp_, errno);
  // The rename is durable only once the folder entry itself is on disk.
  const std::string folder = folderOf(path_);
  common::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return common::errnoError("open", folder, errno);
  if (::fsync(dir.get()) != 0) return common::errnoError("sync", folder, errno);
  return std::move(fd_);
}

}  // namespace kesto::chats
