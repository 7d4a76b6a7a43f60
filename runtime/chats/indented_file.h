// The indented form of "chats.json", made from each conversation's compact
// answer form as the file is written: the store keeps that form and the
// records in memory, not a third copy of every conversation in the file's
// form, and the file goes to the disk in pieces instead of being built whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/files.h"
#include "common/result.h"

namespace kesto::chats {

// Bytes on their way to a file, handed on whenever about `piece` have gathered.
class PieceOut {
 public:
  static constexpr size_t kPieceBytes = size_t{1} << 20;

  // `buffer` is the caller's, kept between files so that its memory is reused.
  PieceOut(const common::WritePiece& write, std::string& buffer, size_t piece = kPieceBytes);

  void append(std::string_view bytes);
  void push(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= piece_) flush();
  }
  void spaces(size_t n);
  // Bytes taken and not yet handed on.
  size_t buffered() const { return buffer_.size(); }
  // Hands on what is left; the first failure of any piece. Appending may go
  // on afterwards.
  common::Status finish();

 private:
  void flush();

  const common::WritePiece& write_;
  std::string& buffer_;
  const size_t piece_;
  common::Status status_;  // the first failure, else Ok
};

// `compact`, which this runtime's writer made, indented as that writer indents
// a value that stands `depth` levels deep (1 for a member of the file's object).
void appendIndented(PieceOut& out, std::string_view compact, size_t depth);

}  // namespace kesto::chats
