#include "documents/truncate_runes.h"

#include "common/utf8.h"

namespace kesto::documents {

namespace {
// What a cut gives up for the note; two more than the note's 22 code points,
// so a cut text always ends two code points short of the maximum.
constexpr size_t kNoteReserve = 24;
}  // namespace

std::string truncateRunes(std::string_view text, size_t max) {
  if (common::runeCount(text) <= max) return std::string(text);
  if (max <= kNoteReserve) return std::string(text.substr(0, common::prefixBytes(text, max)));
  std::string out(text.substr(0, common::prefixBytes(text, max - kNoteReserve)));
  out += kShortenedNote;
  return out;
}

}  // namespace kesto::documents
