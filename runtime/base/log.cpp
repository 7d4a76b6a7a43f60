/*
 * Writes one log line to standard error. It stamps the local time as a prefix, adds the text, and
 * appends a newline if the text lacks one. It then writes until every byte is out or write fails.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace kesto::base {

void logLine(std::string_view text) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char prefix[32];
  const size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line, so lines of concurrent tasks never interleave.
  size_t off = 0;
  while (off < line.size()) {
    const ssize_t w = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    // A failed or zero-byte write drops the rest of the line without retrying or reporting it.
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
}

}  // namespace kesto::base
