// Text gathered for a caller that keeps only its first bytes. An archive can
// decompress to far more text than a document keeps (every part is read
// through its own limit, and a sheet can repeat one long shared string in
// every cell), so bytes past the cap are not stored; what is remembered of
// them is just enough to give the same kept text and cut as the whole text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesto::documents {

class CappedText {
 public:
  // Keeps at most `cap` bytes, whole characters only. With
  // `skipLeadingSpace` the white space before the first other character is
  // dropped, as trimming would drop it.
  CappedText(size_t cap, bool skipLeadingSpace);

  // `piece` is whole UTF-8 characters.
  void append(std::string_view piece);
  // The same, for a caller that knows whether `piece` is all white space.
  void append(std::string_view piece, bool allSpace);
  // What is kept now ends this text: later characters lie past the cap.
  void markFull() { full_ = true; }
  // A character other than white space lies past the cap.
  void markCut();

  // The stored bytes.
  const std::string& kept() const { return kept_; }
  // Bytes appended in all, stored or not.
  size_t size() const { return size_; }
  // The last byte appended; only when size() > 0.
  char lastByte() const { return last_; }
  // Whether a character did not fit: nothing more is stored.
  bool full() const { return full_; }
  // Whether anything but white space was appended.
  bool hasNonSpace() const { return hasNonSpace_; }
  // Whether a character other than white space lies past the kept bytes: the
  // whole text is then longer than the cap once trimmed.
  bool cut() const { return cut_; }
  // Bytes that `prefix` would take of the room left.
  size_t roomAfter(std::string_view prefix) const;

 private:
  void scan(std::string_view piece, bool allSpace);

  size_t cap_;
  bool skipping_;
  bool full_ = false;
  bool cut_ = false;
  bool hasNonSpace_ = false;
  size_t size_ = 0;
  char last_ = 0;
  std::string kept_;
};

}  // namespace kesto::documents
