/*
 * Turns paths carried in records into relative paths inside the data folder, and takes the last
 * element of client file names. Both separators split elements, and "." and ".." are folded
 * lexically; storedFilePath joins only a path that normalisation accepts.
 */
#include "server/stored_paths.h"

#include <vector>

#include "common/files.h"

namespace kesto::server {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool hasDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' &&
         ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

}  // namespace

std::optional<std::string> normaliseStoredPath(std::string_view stored) {
  if (stored.empty() || isSeparator(stored.front()) || hasDrive(stored)) return std::nullopt;
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running until start passes the size also handles the element after the last separator; e.g.
  // "a//./b/../c" splits into a, "", ".", b, "..", c and ends as "a/c".
  while (start <= stored.size()) {
    size_t end = start;
    while (end < stored.size() && !isSeparator(stored[end])) ++end;
    const std::string_view part = stored.substr(start, end - start);
    if (part == "..") {
      // A ".." with nothing before it would climb out of the folder, so the whole path is
      // rejected; "a/../.." fails.
      if (parts.empty() || parts.back() == "..") return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  // A path that cancels out, like "a/..", names the folder itself and counts as missing.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

std::optional<std::string> storedFilePath(const std::string& home, std::string_view stored) {
  std::optional<std::string> relative = normaliseStoredPath(stored);
  if (!relative) return std::nullopt;
  return common::joinPath(home, *relative);
}

std::string lastPathElement(std::string_view name) {
  if (hasDrive(name)) name.remove_prefix(2);
  while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
  // E.g. "C:\dir\f.txt\" loses the drive and the trailing separator and yields "f.txt"; "C:" alone
  // yields ".".
  size_t start = name.size();
  while (start > 0 && !isSeparator(name[start - 1])) --start;
  name.remove_prefix(start);
  return name.empty() ? "." : std::string(name);
}

}  // namespace kesto::server
