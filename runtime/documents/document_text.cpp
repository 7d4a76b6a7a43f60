/*
 * Shapes extracted text: truncateDocument and cutDocument cap it at kDocumentMaxBytes on a UTF-8
 * boundary and add the local-cut note, documentPrompt frames it for a prompt after a second cap
 * counted in code points, and replaceInvalidRuns collapses each bad byte run into one U+FFFD.
 */
#include "documents/document_text.h"

#include "common/utf8.h"
#include "documents/truncate_runes.h"

namespace kesto::documents {
namespace {

constexpr std::string_view kDocumentCutNote = "\n\n[附件内容过长，已在本机截断]";
constexpr std::string_view kPromptCutNote =
    "\n\n[附件内容较长，已截取前 12,000 个字符用于本次分析]";
constexpr size_t kPromptMaxRunes = 12288;

// The longest prefix of `text` of at most `max` bytes that is valid UTF-8.
std::string_view validPrefix(std::string_view text, size_t max) {
  // The scan also stops at the first invalid byte, so a text with one early is cut there even when
  // it is far below max.
  size_t end = 0;
  while (end < text.size()) {
    const common::DecodedRune d = common::decodeRune(text.substr(end));
    // A U+FFFD of width one is an invalid byte; a real U+FFFD is three bytes.
    if (d.rune == common::kReplacementChar && d.width == 1) break;
    // A character that would cross max is left out whole: with max 65536 and a three-byte
    // character starting at byte 65535, end stays 65535.
    if (end + d.width > max) break;
    end += d.width;
  }
  return text.substr(0, end);
}

}  // namespace

std::string truncateDocument(std::string_view text) {
  // A text of exactly the limit is kept whole, with no note.
  if (text.size() <= kDocumentMaxBytes) return std::string(text);
  return cutDocument(text);
}

std::string cutDocument(std::string_view text) {
  std::string out(validPrefix(text, kDocumentMaxBytes));
  out += kDocumentCutNote;
  return out;
}

std::string documentPrompt(std::string_view name, std::string_view text) {
  std::string body;
  // Counts code points, not bytes, so a CJK text of 21,000 bytes but 7,000 characters stays whole.
  if (common::runeCount(text) > kPromptMaxRunes) {
    body = truncateRunes(text, kPromptMaxRunes);
    body += kPromptCutNote;
  } else {
    body = text;
  }
  std::string out = "\n\n--- 本地附件：";
  out += name;
  out += " ---\n";
  out += body;
  out += "\n--- 附件结束 ---";
  return out;
}

std::string replaceInvalidRuns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  while (!text.empty()) {
    const common::DecodedRune d = common::decodeRune(text);
    // Only width-one U+FFFD decodes start or continue a run; a real three-byte U+FFFD is copied
    // and ends the run, so an invalid byte right after it still gets its own replacement.
    if (d.rune == common::kReplacementChar && d.width == 1) {
      if (!inRun) common::appendRune(out, common::kReplacementChar);
      inRun = true;
    } else {
      out.append(text.substr(0, d.width));
      inRun = false;
    }
    text.remove_prefix(d.width);
  }
  return out;
}

}  // namespace kesto::documents
