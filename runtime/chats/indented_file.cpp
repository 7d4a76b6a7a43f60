#include "chats/indented_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kesto::chats {

PieceOut::PieceOut(const common::WritePiece& write, std::string& buffer, size_t piece)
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

void PieceOut::spaces(size_t n) {
  static constexpr std::string_view kBlanks = "                ";
  while (n > 0) {
    const size_t take = std::min(n, kBlanks.size());
    append(kBlanks.substr(0, take));
    n -= take;
  }
}

void PieceOut::flush() {
  if (status_) status_ = write_(buffer_);
  buffer_.clear();
}

common::Status PieceOut::finish() {
  if (!buffer_.empty()) flush();
  return status_;
}

namespace {

// The closing quote of the string that opens at `p`: the writer escapes every
// quote inside, so the first quote after an even run of backslashes.
const char* closingQuote(const char* p, const char* end) {
  const char* q = p + 1;
  for (;;) {
    q = static_cast<const char*>(std::memchr(q, '"', static_cast<size_t>(end - q)));
    if (q == nullptr) return end;
    size_t backslashes = 0;
    while (q - backslashes > p + 1 && q[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
      ++backslashes;
    }
    if (backslashes % 2 == 0) return q + 1;
    ++q;
  }
}

}  // namespace

void appendIndented(PieceOut& out, std::string_view compact, size_t depth) {
  auto newline = [&](size_t level) {
    out.push('\n');
    out.spaces(level * 2);
  };
  const char* p = compact.data();
  const char* const end = p + compact.size();
  while (p < end) {
    const char c = *p;
    switch (c) {
      case '"': {
        const char* const q = closingQuote(p, end);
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
