// SHA-256 verification and the small file operations of the download roads.
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/files.h"
#include "models/download.h"
#include "models/store.h"

namespace kesto::models {

base::Error localFileError(std::string_view op, const std::string& path, int err) {
  return base::Error(base::ErrorKind::kFileSystem, base::errnoError(op, path, err).message());
}

int64_t fileSizeOrZero(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size;
}

base::Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return localFileError("write", path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::Ok();
}

namespace {
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
}  // namespace

base::Status verifySHA(const std::string& path, const std::string& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return localFileError("open", path, errno);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return base::Error(base::ErrorKind::kInternal, "sha256: cannot start");
  }
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return localFileError("read", path, err);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  if (hex != expected) {
    return base::Error(base::ErrorKind::kInvalidArgument, "模型校验失败：" + hex);
  }
  return base::Ok();
}

base::Status installVerified(const std::string& downloaded, const std::string& finalPath,
                             const std::string& expected) {
  if (base::Status v = verifySHA(downloaded, expected); !v) {
    if (!v.error().is(base::ErrorKind::kFileSystem)) removePartialArtifacts(finalPath);
    return v;
  }
  if (::rename(downloaded.c_str(), finalPath.c_str()) != 0) {
    return localFileError("rename", downloaded, errno);
  }
  return base::Ok();
}

}  // namespace kesto::models
