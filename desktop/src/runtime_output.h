// How the runtime's output events appear on the program's own streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesto::desktop {

// How the runtime ended: its exit code, or the signal that killed it.
struct TerminatedPayload {
  std::optional<int32_t> code;
  std::optional<int32_t> signal;

  bool operator==(const TerminatedPayload&) const = default;
};

// "[kesto-runtime] " and the line as UTF-8 (invalid bytes as U+FFFD), then a
// line feed; the line keeps its own break, so a blank line follows it.
std::string forwardedLine(std::string_view lineBytes);

// "[kesto-runtime] error=" and the text, then a line feed.
std::string forwardedError(std::string_view text);

// "[kesto-runtime] terminated=TerminatedPayload { code: Some(1), signal: None }"
// and a line feed.
std::string forwardedTermination(const TerminatedPayload& payload);

// Writes `text` to the descriptor in one piece; a closed or missing stream
// is ignored, since nobody may be reading the program's output.
void writeWhole(int fd, std::string_view text);

}  // namespace kesto::desktop
