/*
 * Finds the application's data folder from the XDG_DATA_HOME and HOME variables, and finds the
 * program's own executable and its folder through the /proc/self/exe link. Each failure comes back
 * as a FileSystem error instead of a path.
 */
#include "framework/paths.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace framework {

common::Result<std::filesystem::path> appDataDir(std::string_view identifier) {
  // XDG: a relative value is invalid and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts: with XDG_DATA_HOME=/data and identifier x the result is
  // /data/x.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return common::FileSystem(
        "no home folder: neither XDG_DATA_HOME nor HOME names an absolute path");
  }
  return std::filesystem::path(home) / ".local" / "share" / identifier;
}

common::Result<std::filesystem::path> executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return common::FileSystem("cannot resolve the program's own path: " + ec.message());
  return path;
}

common::Result<std::filesystem::path> resourceDir() {
  auto exe = executablePath();
  // An error from executablePath passes through unchanged.
  if (!exe) return exe;
  return exe->parent_path();
}

}  // namespace framework
