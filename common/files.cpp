/*
 * File helpers built on POSIX calls: reading a whole file, creating a chain of folders, and
 * replacing a file atomically. Failures become FileSystem errors naming the operation, the path
 * and the errno text, and errnoErrorOrNotFound turns ENOENT into NotFound so that callers can tell
 * a missing file apart. writeFileAtomicPieces writes to path.tmp, syncs and closes it, renames it
 * over path and then syncs the folder; writeFileAtomic feeds it a single piece.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_descriptor.h"

namespace common {
namespace {

// The parent is taken at the last slash: "a" gives ".", "/a" gives "/", and "a/b/c" gives "a/b".
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Loops because write may take fewer bytes than asked, and retries after EINTR.
Status writeAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

Error errnoError(std::string_view op, const std::string& path, int err) {
  return FileSystem(std::string(op) + " " + path + ": " + errnoText(err));
}

Error errnoErrorOrNotFound(std::string_view op, const std::string& path, int err) {
  if (err == ENOENT) return NotFound(errnoError(op, path, err).message());
  return errnoError(op, path, err);
}

// Adds a slash only when dir lacks one; an empty dir yields name alone.
std::string joinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

Result<std::string> readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errnoErrorOrNotFound("open", path, errno);
  std::string data;
  struct stat st {};
  // The size only sets the reserve; the loop reads until end of file, so a reported size of 0 just
  // skips the reserve.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return Ok();
  struct stat st {};
  // An existing folder ends the recursion; any other existing entry fails with ENOTDIR.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return errnoError("mkdir", path, ENOTDIR);
  }
  const std::string parent = parentOf(path);
  // Recursion stops at "/" or ".", whose parent is itself.
  if (parent != path) {
    if (Status s = makeDirs(parent); !s) return s;
  }
  // EEXIST is accepted because the folder may appear between stat and mkdir; new folders get mode
  // 0700.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errnoError("mkdir", path, errno);
  return Ok();
}

Status writeFileAtomic(const std::string& path, std::string_view data, bool makeParent) {
  return writeFileAtomicPieces(
      path, [data](const WritePiece& write) { return write(data); }, makeParent);
}

Status writeFileAtomicPieces(const std::string& path,
                             const std::function<Status(const WritePiece&)>& produce,
                             bool makeParent) {
  const std::string dir = parentOf(path);
  if (makeParent) {
    if (Status s = makeDirs(dir); !s) return s;
  }
  // Until the rename, path keeps its old content, so a failure part-way leaves at most the temp
  // file behind.
  const std::string tmp = path + ".tmp";
  {
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return errnoError("open", tmp, errno);
    const WritePiece write = [&](std::string_view piece) { return writeAll(fd.get(), piece, tmp); };
    // An error from the producer returns before the rename, so path is untouched.
    if (Status s = produce(write); !s) return s;
    // The data must reach disk before the rename, or a crash could leave path naming a partial
    // file.
    if (::fsync(fd.get()) != 0) return errnoError("sync", tmp, errno);
    if (const int err = fd.close(); err != 0) return errnoError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return errnoError("rename", tmp, errno);
  // The rename is durable only once the folder entry itself is on disk.
  FileDescriptor dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return errnoError("open", dir, errno);
  if (::fsync(dirFd.get()) != 0) return errnoError("sync", dir, errno);
  return Ok();
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace common
