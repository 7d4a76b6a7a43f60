// Splits a reply that carries its reasoning inline, as a block at the start
// that opens with "<think>" and closes with "</think>", into reasoning and
// answer text, piece by piece, holding back only what it cannot yet decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesto::engine {

enum class reasoningMode : uint8_t {
  reasoningDetect = 0,    // not yet known whether the reply opens with a reasoning block
  reasoningThinking = 1,  // inside the reasoning block
  reasoningAnswer = 2,    // everything further is answer text
};

struct ParsedPiece {
  std::string content;
  std::string thinking;
};

class reasoningParser {
 public:
  // Feeds one piece. `final` is true only for the last call, which carries an
  // empty piece and hands out whatever is still held.
  ParsedPiece Add(std::string_view piece, bool final);

  reasoningMode mode() const { return mode_; }

 private:
  friend reasoningParser newReasoningParser(std::string_view modelID);

  reasoningMode mode_ = reasoningMode::reasoningDetect;
  std::string buffer_;           // input received but not yet handed out
  bool maybeOpeningTag_ = true;  // an opening tag may still come (only read while thinking)
};

// Models whose id begins with "qwen3-" open their reply inside the block, often
// without the opening tag; every other model starts undecided.
reasoningParser newReasoningParser(std::string_view modelID);

// Length of the longest end of `text`, at most 7 bytes, that begins "</think>".
size_t trailingTagOverlap(std::string_view text);

}  // namespace kesto::engine
