/*
 * A three-state machine over a growing buffer. Add appends each piece, then detect mode decides
 * from the leading text whether a "<think>" block opens, thinking mode hands out text up to
 * "</think>" while holding any tail that could begin it, and answer mode passes everything
 * through. The loop re-enters the switch after each state change, so one piece can cross several
 * states.
 */
#include "engine/reasoning.h"

#include "common/utf8.h"

namespace kesto::engine {
namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

// Steps rune by rune, so multi-byte white space is trimmed too.
std::string_view trimLeadingSpace(std::string_view text) {
  while (!text.empty()) {
    const common::DecodedRune r = common::decodeRune(text);
    if (!common::isSpace(r.rune)) break;
    text.remove_prefix(r.width);
  }
  return text;
}

enum class OpeningTag { kFound, kWait, kAbsent };

// Looks for "<think>" after leading white space. Found: the buffer becomes
// what follows the tag, without leading white space. Wait: what is there
// could still become the tag, so nothing may be decided yet.
OpeningTag takeOpeningTag(std::string& buffer, bool final) {
  const std::string_view s = trimLeadingSpace(buffer);
  if (s.starts_with(kOpenTag)) {
    buffer = std::string(trimLeadingSpace(s.substr(kOpenTag.size())));
    return OpeningTag::kFound;
  }
  // For example, " <thi" trims to "<thi", a prefix of the tag, so the parser waits; on the final
  // call it counts as absent.
  if (!final && kOpenTag.starts_with(s)) return OpeningTag::kWait;
  return OpeningTag::kAbsent;
}

}  // namespace

reasoningParser newReasoningParser(std::string_view modelID) {
  reasoningParser p;
  if (common::asciiLower(modelID).starts_with("qwen3-")) p.mode_ = reasoningMode::reasoningThinking;
  return p;
}

size_t trailingTagOverlap(std::string_view text) {
  // Tries the longest prefix first, up to 7 bytes, since a whole tag is already caught by find.
  // For "ab</th" it returns 4.
  for (size_t n = std::min<size_t>(kCloseTag.size() - 1, text.size()); n > 0; --n) {
    if (text.ends_with(kCloseTag.substr(0, n))) return n;
  }
  return 0;
}

ParsedPiece reasoningParser::Add(std::string_view piece, bool final) {
  buffer_.append(piece);
  ParsedPiece out;
  for (;;) {
    switch (mode_) {
      case reasoningMode::reasoningDetect:
        switch (takeOpeningTag(buffer_, final)) {
          case OpeningTag::kFound:
            mode_ = reasoningMode::reasoningThinking;
            maybeOpeningTag_ = false;
            continue;
          case OpeningTag::kWait:
            return out;
          case OpeningTag::kAbsent:
            mode_ = reasoningMode::reasoningAnswer;
            continue;
        }
        break;
      case reasoningMode::reasoningThinking: {
        // Still true when thinking mode was set at creation, so a leading tag is skipped if one
        // does come.
        if (maybeOpeningTag_) {
          const OpeningTag tag = takeOpeningTag(buffer_, final);
          if (tag == OpeningTag::kWait) return out;
          maybeOpeningTag_ = false;
          if (tag == OpeningTag::kFound) continue;
        }
        const size_t at = buffer_.find(kCloseTag);
        if (at != std::string::npos) {
          out.thinking.append(buffer_, 0, at);
          // White space after the close tag is dropped: "</think>\n\nHi" leaves "Hi".
          buffer_ = std::string(
              trimLeadingSpace(std::string_view(buffer_).substr(at + kCloseTag.size())));
          mode_ = reasoningMode::reasoningAnswer;
          continue;
        }
        if (final) {
          out.thinking += buffer_;
          buffer_.clear();
          return out;
        }
        const size_t held = trailingTagOverlap(buffer_);
        out.thinking.append(buffer_, 0, buffer_.size() - held);
        // The held tail stays in buffer_ to be joined with the next piece.
        buffer_.erase(0, buffer_.size() - held);
        return out;
      }
      case reasoningMode::reasoningAnswer:
        // Answer mode holds nothing back.
        out.content = std::move(buffer_);
        buffer_.clear();
        return out;
    }
  }
}

}  // namespace kesto::engine
