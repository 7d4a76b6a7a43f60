#include "chats/indented_file.h"

#include <algorithm>

namespace kesto::chats {

PieceOut::PieceOut(const base::WritePiece& write, std::string& buffer, size_t piece)
    : write_(write), buffer_(buffer), piece_(piece) {
  buffer_.clear();
}

void PieceOut::append(std::string_view bytes) {
  // A long text goes on in slices, so the buffer never grows past a piece.
  while (!bytes.empty()) {
    const size_t room = piece_ > buffer_.size() ? piece_ - buffer_.size() : 0;
    const size_t take = std::min(bytes.size(), std::max<size_t>(room, 1));
    buffer_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (buffer_.size() >= piece_) flush();
  }
}

void PieceOut::flush() {
  if (status_) status_ = write_(buffer_);
  buffer_.clear();
}

base::Status PieceOut::finish() {
  if (!buffer_.empty()) flush();
  return status_;
}

void appendIndented(PieceOut& out, std::string_view compact, size_t depth) {
  auto newline = [&](size_t level) {
    out.push('\n');
    for (size_t i = 0; i < level * 2; ++i) out.push(' ');
  };
  const char* p = compact.data();
  const char* const end = p + compact.size();
  while (p < end) {
    const char c = *p;
    switch (c) {
      case '"': {
        // The writer escapes every quote and backslash inside a string, so
        // an escape is a backslash and one more byte.
        const char* q = p + 1;
        while (q < end && *q != '"') q += *q == '\\' ? 2 : 1;
        q = std::min(q + 1, end);
        out.append(std::string_view(p, static_cast<size_t>(q - p)));
        p = q;
        continue;
      }
      case '{':
      case '[':
        out.push(c);
        ++p;
        if (p < end && (*p == '}' || *p == ']')) {
          out.push(*p++);  // {} and [] stay on one line
        } else {
          newline(++depth);
        }
        continue;
      case '}':
      case ']':
        newline(--depth);
        out.push(c);
        break;
      case ',':
        out.push(c);
        newline(depth);
        break;
      case ':':
        out.push(c);
        out.push(' ');
        break;
      default:
        out.push(c);
    }
    ++p;
  }
}

}  // namespace kesto::chats
