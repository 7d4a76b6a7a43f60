// Verification, installing what was verified, and the small file operations
// of the download roads.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "models/download.h"
#include "models/store.h"
#include "models/tail_hasher.h"

namespace kesto::models {

// A missing or unreadable file counts as size 0, so callers cannot tell it apart from an empty
// file.
int64_t fileSizeOrZero(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

// write may accept only part of the bytes, so the loop sends the rest. A call interrupted before
// writing (EINTR) is retried, and the loop stops at the first other error.
common::Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::errnoError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return common::Ok();
}

// Works like writeAll but writes with pwrite at an explicit offset, advanced by each partial
// write, so the descriptor's file position is neither used nor moved.
common::Status writeAt(int fd, std::string_view bytes, int64_t at, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::errnoError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return common::Ok();
}

namespace {

// The digests are compared as exact strings, so case matters. The mismatch error carries the
// computed digest.
common::Status compareDigest(const std::string& hex, const std::string& expected) {
  if (hex != expected) return common::InvalidArgument("模型校验失败：" + hex);
  return common::Ok();
}

}  // namespace

common::Status verifySHA(const std::string& path, const std::string& expected) {
  TailHasher hasher({TailHasher::Piece{path}});
  common::Result<std::string> hex = hasher.finish();
  if (!hex) return hex.error();
  return compareDigest(*hex, expected);
}

// A hashing error returns before anything else happens. On a mismatch, removePartialArtifacts is
// called for finalPath and downloaded is not renamed. Only a matching digest moves downloaded onto
// finalPath.
common::Status installHashed(const common::Result<std::string>& hex, const std::string& downloaded,
                             const std::string& finalPath, const std::string& expected) {
  if (!hex) return hex.error();
  if (common::Status v = compareDigest(*hex, expected); !v) {
    removePartialArtifacts(finalPath);
    return v;
  }
  if (::rename(downloaded.c_str(), finalPath.c_str()) != 0) {
    return common::errnoError("rename", downloaded, errno);
  }
  return common::Ok();
}

// Hashes downloaded as a single TailHasher piece and hands the result, error or digest, to
// installHashed.
common::Status installVerified(const std::string& downloaded, const std::string& finalPath,
                               const std::string& expected) {
  TailHasher hasher({TailHasher::Piece{downloaded}});
  return installHashed(hasher.finish(), downloaded, finalPath, expected);
}

}  // namespace kesto::models
