/*
 * Formats runtime events as kPrefix-tagged lines, each ending in a line feed, and writeWhole
 * writes them until every byte is out or the descriptor fails.
 */
#include "src/runtime_output.h"

#include <unistd.h>

#include <cerrno>

#include "common/utf8.h"

namespace kesto::desktop {
namespace {

constexpr std::string_view kPrefix = "[kesto-runtime] ";

std::string optionalText(const std::optional<int32_t>& value) {
  // A code of 1 gives "Some(1)"; an empty value gives "None".
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

std::string forwardedLine(std::string_view lineBytes) {
  std::string out(kPrefix);
  out += common::toValidUTF8(lineBytes);
  out.push_back('\n');
  return out;
}

std::string forwardedError(std::string_view text) {
  std::string out(kPrefix);
  out += "error=";
  out += text;
  out.push_back('\n');
  return out;
}

std::string forwardedTermination(const TerminatedPayload& payload) {
  std::string out(kPrefix);
  out += "terminated=TerminatedPayload { code: " + optionalText(payload.code) +
         ", signal: " + optionalText(payload.signal) + " }\n";
  return out;
}

void writeWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    // A write interrupted by a signal is retried; any other error or a zero-byte write drops the
    // rest of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace kesto::desktop
