// A JSON text parsed as its pieces are read, for stored files too big to hold
// whole beside the records read from them: only one buffer of the text is
// held at a time. It accepts exactly what the tree parser accepts after
// repairedForParsing (base/json_reader.h): one value, white space around it,
// a leading byte-order mark; inside strings an invalid UTF-8 byte and a lone
// surrogate escape read as U+FFFD. The events go to a handler of nlohmann's
// SAX shape (null, boolean, number_integer, number_unsigned, number_float,
// string, key, start_object, end_object, start_array, end_array), each
// returning false to stop.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"

namespace kesto::base::json {

// Fills `into` with up to `room` bytes of the text and gives how many; 0 at
// its end.
using ReadPiece = std::function<Result<size_t>(char* into, size_t room)>;

namespace detail {

// Bytes a string holds as they stand: printable ASCII but the quote and the
// backslash.
struct PlainStringBytes {
  bool table[256] = {};
  constexpr PlainStringBytes() {
    for (int c = 0x20; c < 0x80; ++c) table[c] = true;
    table[static_cast<unsigned char>('"')] = false;
    table[static_cast<unsigned char>('\\')] = false;
  }
};
inline constexpr PlainStringBytes kPlainStringBytes{};

// The width of the valid multi-byte sequence at `p`, which has at least four
// bytes after it, or 0: the sequences decodeRune takes, and no others.
inline size_t validSequenceWidth(const unsigned char* p) {
  const unsigned char b0 = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(p[1]) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Where the run from `p` of bytes that a string holds as they stand ends:
// plain ASCII, and valid multi-byte characters with room left to check them.
inline const unsigned char* plainRunEnd(const unsigned char* p, const unsigned char* stop) {
  for (;;) {
    while (p < stop && kPlainStringBytes.table[*p]) ++p;
    if (p < stop && *p >= 0x80 && stop - p >= 4) {
      if (const size_t width = validSequenceWidth(p); width > 0) {
        p += width;
        continue;
      }
    }
    return p;
  }
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace detail

template <typename Handler>
class PieceParser {
 public:
  static constexpr size_t kBufferBytes = size_t{1} << 20;

  PieceParser(const ReadPiece& read, Handler& handler, size_t bufferBytes = kBufferBytes)
      : read_(read),
        handler_(handler),
        capacity_(std::max<size_t>(bufferBytes, 16)),
        buffer_(new char[capacity_]) {}

  // Ok when the whole text was one value; the read's own failure when reading
  // failed; "invalid JSON" when the text is no JSON or the handler stopped.
  Status parse() {
    const bool ok = document();
    if (readFailure_) return *readFailure_;
    if (!ok) return InvalidArgument("invalid JSON");
    return Ok();
  }

 private:
  // At least `n` bytes from pos_ on in the buffer, unless the text ends
  // first; false when fewer are left.
  bool ensure(size_t n) {
    while (end_ - pos_ < n) {
      if (atEnd_ || readFailure_) return false;
      if (pos_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      Result<size_t> got = read_(buffer_.get() + end_, capacity_ - end_);
      if (!got) {
        readFailure_ = got.error();
        return false;
      }
      if (*got == 0) {
        atEnd_ = true;
        return false;
      }
      end_ += *got;
    }
    return true;
  }
  char current() const { return buffer_[pos_]; }

  void skipSpace() {
    for (;;) {
      while (pos_ < end_) {
        const char c = buffer_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
        ++pos_;
      }
      if (!ensure(1)) return;
    }
  }

  bool document() {
    if (ensure(1) && static_cast<unsigned char>(current()) == 0xEF) {
      if (!ensure(3) || std::memcmp(buffer_.get() + pos_, "\xEF\xBB\xBF", 3) != 0) return false;
      pos_ += 3;
    }
    if (!value()) return false;
    while (!open_.empty()) {
      skipSpace();
      if (!ensure(1)) return false;
      const char c = current();
      const bool object = open_.back();
      if (c == (object ? '}' : ']')) {
        ++pos_;
        open_.pop_back();
        if (!(object ? handler_.end_object() : handler_.end_array())) return false;
        continue;
      }
      if (c != ',') return false;
      ++pos_;
      if (object && !memberKey()) return false;
      if (!value()) return false;
    }
    skipSpace();
    return !ensure(1);
  }

  // `"key" :` of an object member, handed to the handler.
  bool memberKey() {
    skipSpace();
    if (!ensure(1) || current() != '"') return false;
    ++pos_;
    if (!readString(key_) || !handler_.key(key_)) return false;
    skipSpace();
    if (!ensure(1) || current() != ':') return false;
    ++pos_;
    return true;
  }

  // One value; a container is left open after its first member's key (or
  // item), which the next turn of this loop reads.
  bool value() {
    for (;;) {
      skipSpace();
      if (!ensure(1)) return false;
      const char c = current();
      if (c == '{' || c == '[') {
        ++pos_;
        const bool object = c == '{';
        const size_t unknown = std::numeric_limits<size_t>::max();
        if (!(object ? handler_.start_object(unknown) : handler_.start_array(unknown))) {
          return false;
        }
        skipSpace();
        if (ensure(1) && current() == (object ? '}' : ']')) {
          ++pos_;
          return object ? handler_.end_object() : handler_.end_array();
        }
        open_.push_back(object);
        if (object && !memberKey()) return false;
        continue;
      }
      if (c == '"') {
        ++pos_;
        std::string text;
        if (!readValueString(text)) return false;
        return handler_.string(text);
      }
      if (c == '-' || (c >= '0' && c <= '9')) return number();
      return literal();
    }
  }

  bool literal() {
    static constexpr std::string_view kWords[] = {"true", "false", "null"};
    for (std::string_view word : kWords) {
      if (current() != word.front()) continue;
      if (!ensure(word.size()) ||
          std::memcmp(buffer_.get() + pos_, word.data(), word.size()) != 0) {
        return false;
      }
      pos_ += word.size();
      if (word == "null") return handler_.null();
      return handler_.boolean(word == "true");
    }
    return false;
  }

  bool digitHere() { return ensure(1) && current() >= '0' && current() <= '9'; }
  void takeDigits(std::string& into) {
    while (digitHere()) into.push_back(buffer_[pos_++]);
  }

  // The number grammar of JSON; whole numbers go to the handler as signed
  // (with a minus) or unsigned when they fit, everything else as a double,
  // as nlohmann's lexer hands them on.
  bool number() {
    std::string text;
    if (current() == '-') text.push_back(buffer_[pos_++]);
    if (!digitHere()) return false;
    if (current() == '0') {
      text.push_back(buffer_[pos_++]);
    } else {
      takeDigits(text);
    }
    bool whole = true;
    if (ensure(1) && current() == '.') {
      whole = false;
      text.push_back(buffer_[pos_++]);
      if (!digitHere()) return false;
      takeDigits(text);
    }
    if (ensure(1) && (current() == 'e' || current() == 'E')) {
      whole = false;
      text.push_back(buffer_[pos_++]);
      if (ensure(1) && (current() == '+' || current() == '-')) text.push_back(buffer_[pos_++]);
      if (!digitHere()) return false;
      takeDigits(text);
    }
    const char* first = text.data();
    const char* last = first + text.size();
    if (whole && text.front() == '-') {
      int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return handler_.number_integer(v);
    } else if (whole) {
      uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return handler_.number_unsigned(v);
    }
    double v = 0;
    if (std::from_chars(first, last, v).ec != std::errc()) {
      // Out of range: an underflow reads as the nearest value, an overflow
      // as no number at all.
      v = std::strtod(text.c_str(), nullptr);
    }
    if (!std::isfinite(v)) return false;
    return handler_.number_float(v, text);
  }

  // A string value, held at its own size: a record keeps it as it is.
  bool readValueString(std::string& out) {
    // Most strings lie whole in the buffer with nothing to decode.
    const auto* const begin = reinterpret_cast<const unsigned char*>(buffer_.get());
    const unsigned char* const stop = begin + end_;
    const unsigned char* const p = detail::plainRunEnd(begin + pos_, stop);
    if (p < stop && *p == '"') {
      out.assign(buffer_.get() + pos_, static_cast<size_t>(p - begin) - pos_);
      pos_ = static_cast<size_t>(p - begin) + 1;
      return true;
    }
    if (!readString(scratch_)) return false;
    out.assign(scratch_.data(), scratch_.size());
    return true;
  }

  // The rest of a string whose opening quote was read, decoded into `out`.
  bool readString(std::string& out) {
    out.clear();
    for (;;) {
      if (!ensure(1)) return false;
      const auto* const begin = reinterpret_cast<const unsigned char*>(buffer_.get());
      const unsigned char* p = begin + pos_;
      const unsigned char* const stop = begin + end_;
      p = detail::plainRunEnd(p, stop);
      out.append(buffer_.get() + pos_, static_cast<size_t>(p - begin) - pos_);
      pos_ = static_cast<size_t>(p - begin);
      if (p == stop) continue;
      const unsigned char b = *p;
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (b < 0x20) return false;
      // A multi-byte character, or an invalid byte that reads as U+FFFD.
      ensure(4);
      const DecodedRune d =
          decodeRune(std::string_view(buffer_.get() + pos_, std::min<size_t>(end_ - pos_, 4)));
      if (d.rune == kReplacementChar && d.width == 1) {
        appendRune(out, kReplacementChar);
      } else {
        out.append(buffer_.get() + pos_, d.width);
      }
      pos_ += d.width;
    }
  }

  // The code unit of "\uXXXX" at pos_, or -1.
  int unitHere() {
    if (!ensure(6) || buffer_[pos_] != '\\' || buffer_[pos_ + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      const int h = detail::hexDigit(buffer_[i]);
      if (h < 0) return -1;
      unit = unit * 16 + h;
    }
    return unit;
  }

  bool escape(std::string& out) {
    if (!ensure(2)) return false;
    const char c = buffer_[pos_ + 1];
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (c != 'u') {
      out.push_back(plain);
      pos_ += 2;
      return true;
    }
    const int unit = unitHere();
    if (unit < 0) return false;
    pos_ += 6;
    auto high = [](int u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto low = [](int u) { return u >= 0xDC00 && u <= 0xDFFF; };
    if (high(unit)) {
      if (const int next = unitHere(); low(next)) {
        pos_ += 6;
        appendRune(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                            (static_cast<char32_t>(next) - 0xDC00));
        return true;
      }
      appendRune(out, kReplacementChar);
      return true;
    }
    appendRune(out, low(unit) ? kReplacementChar : static_cast<char32_t>(unit));
    return true;
  }

  const ReadPiece& read_;
  Handler& handler_;
  const size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  std::optional<Error> readFailure_;
  // The containers open around the value being read: true for an object.
  std::vector<bool> open_;
  std::string key_;
  std::string scratch_;
};

}  // namespace kesto::base::json
