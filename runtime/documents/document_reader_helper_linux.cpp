/*
 * Resolves /proc/self/exe to the running executable and joins kesto-pdf-text to its folder; a
 * resolved path with no slash falls back to the current folder, and a failed readlink returns its
 * errno.
 */
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "documents/document_reader.h"

namespace kesto::documents {

common::Result<std::string> pdfHelperBesideExecutable() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) return common::errnoError("readlink", "/proc/self/exe", errno);
  std::string self(buffer, static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
  return common::joinPath(dir, "kesto-pdf-text");
}

}  // namespace kesto::documents
