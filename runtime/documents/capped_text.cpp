/*
 * Stores at most a cap of whole UTF-8 characters from the appended pieces, while counting every
 * byte, remembering the last byte, and noting whether any non-space text came. scan stores a piece
 * whole when it fits and leading space is not being skipped; otherwise it walks character by
 * character. skipping_ drops leading space, full_ stops storing, and cut_ records that a non-space
 * character lay past the cap. roomAfter runs the same rules over a prefix without changing any
 * state.
 */
#include "documents/capped_text.h"

#include "common/utf8.h"

namespace kesto::documents {

CappedText::CappedText(size_t cap, bool skipLeadingSpace)
    : cap_(cap), skipping_(skipLeadingSpace) {}

void CappedText::append(std::string_view piece) { scan(piece, false); }

void CappedText::append(std::string_view piece, bool allSpace) { scan(piece, allSpace); }

void CappedText::markCut() {
  full_ = true;
  cut_ = true;
  hasNonSpace_ = true;
}

void CappedText::scan(std::string_view piece, bool allSpace) {
  if (piece.empty()) return;
  size_ += piece.size();
  last_ = piece.back();
  // Once cut, the kept text and flags are final; only the byte count and the last byte still
  // follow the input.
  if (cut_) return;
  // White space that would be neither stored nor a cut needs no look.
  if (allSpace && (skipping_ || full_)) return;
  // A piece that fits whole is stored whole; only whether it holds anything
  // but white space is to be learnt, once.
  if (!skipping_ && !full_ && kept_.size() + piece.size() <= cap_) {
    kept_.append(piece);
    if (!hasNonSpace_ && !allSpace) hasNonSpace_ = !common::trimSpace(piece).empty();
    return;
  }
  while (!piece.empty()) {
    const common::DecodedRune d = common::decodeRune(piece);
    const bool space = common::isSpace(d.rune);
    if (!(skipping_ && space)) {
      skipping_ = false;
      if (!space) hasNonSpace_ = true;
      if (!full_ && kept_.size() + d.width <= cap_) {
        kept_.append(piece.substr(0, d.width));
      } else {
        // Space past the cap sets full but not cut. An all-space piece can stop here, but a mixed
        // piece keeps walking in case a later character cuts.
        full_ = true;
        if (!space) {
          cut_ = true;
          return;
        }
        if (allSpace) return;
      }
    }
    piece.remove_prefix(d.width);
  }
}

size_t CappedText::roomAfter(std::string_view prefix) const {
  if (full_) return 0;
  bool skipping = skipping_;
  size_t used = kept_.size();
  while (!prefix.empty()) {
    const common::DecodedRune d = common::decodeRune(prefix);
    if (!(skipping && common::isSpace(d.rune))) {
      skipping = false;
      // With a cap of 10 and "abc" kept, "\n[1]\n" takes 5 bytes and leaves 2, while "\n[第 1 页]\n"
      // needs 13 and gives 0.
      if (used + d.width > cap_) return 0;
      used += d.width;
    }
    prefix.remove_prefix(d.width);
  }
  return cap_ - used;
}

}  // namespace kesto::documents
