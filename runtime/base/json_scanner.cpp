#include "base/json_scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/block_text.h"
#include "common/utf8.h"

namespace kesto::base::json {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where decoded text goes: nowhere (a pass that only checks and counts), into
// room made for it beforehand, onto the end of a string, or into blocks, up to
// `cap` bytes.
struct TextOut {
  char* room = nullptr;
  std::string* grown = nullptr;
  size_t cap = 0;
  BlockText* blocks = nullptr;
  size_t length = 0;  // decoded bytes, counted whole beyond the cap

  void add(const char* p, size_t n) {
    if (length < cap) {
      const size_t kept = std::min(n, cap - length);
      if (room != nullptr) {
        std::memcpy(room + length, p, kept);
      } else if (grown != nullptr) {
        grown->append(p, kept);
      } else if (blocks != nullptr) {
        blocks->append(p, kept);
      }
    }
    length += n;
  }
  void add(char32_t rune) {
    char buf[4];
    size_t n = 0;
    if (rune < 0x80) {
      buf[n++] = static_cast<char>(rune);
    } else if (rune < 0x800) {
      buf[n++] = static_cast<char>(0xC0 | (rune >> 6));
      buf[n++] = static_cast<char>(0x80 | (rune & 0x3F));
    } else if (rune < 0x10000) {
      buf[n++] = static_cast<char>(0xE0 | (rune >> 12));
      buf[n++] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (rune & 0x3F));
    } else {
      buf[n++] = static_cast<char>(0xF0 | (rune >> 18));
      buf[n++] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
      buf[n++] = static_cast<char>(0x80 | (rune & 0x3F));
    }
    add(buf, n);
  }
  void addReplacement() { add("\xEF\xBF\xBD", 3); }
  void addReplacements(size_t count) {
    // A long run of invalid bytes goes out a batch at a time.
    constexpr size_t kBatch = 1024;
    static constexpr auto kReplacements = [] {
      std::array<char, 3 * kBatch> run{};
      for (size_t i = 0; i < run.size(); i += 3) {
        run[i] = '\xEF';
        run[i + 1] = '\xBF';
        run[i + 2] = '\xBD';
      }
      return run;
    }();
    for (; count > 0 && length < cap;) {
      const size_t batch = std::min(count, kBatch);
      add(kReplacements.data(), 3 * batch);
      count -= batch;
    }
    length += 3 * count;
  }
};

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
constexpr PlainStringBytes kPlainStringBytes{};

// The width of the valid multi-byte sequence at `p`, which has at least four
// bytes after it, or 0: the sequences decodeRune takes, and no others.
size_t validSequenceWidth(const unsigned char* p) {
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

// Where the run from `i` of bytes that a string holds as they stand ends:
// plain ASCII, and valid multi-byte characters with room left to check them.
size_t plainRunEnd(std::string_view t, size_t i) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(t.data());
  const unsigned char* p = begin + i;
  const unsigned char* const stop = begin + t.size();
  for (;;) {
    while (p < stop && kPlainStringBytes.table[*p]) ++p;
    if (p < stop && *p >= 0x80 && stop - p >= 4) {
      if (const size_t width = validSequenceWidth(p); width > 0) {
        p += width;
        continue;
      }
    }
    return static_cast<size_t>(p - begin);
  }
}

// Whether `c` can begin a sequence of several bytes; any other byte above
// 0x7F is invalid on its own.
bool isLeadByte(unsigned char c) { return c >= 0xC2 && c <= 0xF4; }

enum class Decoded {
  kClosed,
  kNeedsMore,  // a character or escape goes on past the bytes at hand
  kBad,
};

// Decodes the string whose text goes on from `i` (after its opening quote)
// into `out`, leaving `i` after its closing quote. Unless the text ends with
// `t` (`final`), it stops at the start of a character or escape that the
// bytes at hand cannot tell, with all before it decoded.
Decoded decodeString(std::string_view t, size_t& i, TextOut& out, bool final) {
  const size_t n = t.size();
  const Decoded short_ = final ? Decoded::kBad : Decoded::kNeedsMore;
  while (i < n) {
    // A run of plain bytes goes out as it stands; escapes often come in runs.
    if (t[i] != '\\') {
      const size_t plain = plainRunEnd(t, i);
      if (plain > i) out.add(t.data() + i, plain - i);
      i = plain;
      if (i >= n) break;
    }
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      ++i;
      return Decoded::kClosed;
    }
    if (c < 0x20) return Decoded::kBad;
    if (c >= 0x80) {
      if (!isLeadByte(c)) {
        // Bytes that can begin no sequence each read as U+FFFD.
        size_t after = i + 1;
        while (after < n && static_cast<unsigned char>(t[after]) >= 0x80 &&
               !isLeadByte(static_cast<unsigned char>(t[after]))) {
          ++after;
        }
        out.addReplacements(after - i);
        i = after;
        continue;
      }
      if (n - i < 4 && !final) return Decoded::kNeedsMore;
      const common::DecodedRune r = common::decodeRune(t.substr(i, 4));
      if (r.rune == common::kReplacementChar && r.width == 1) {
        out.addReplacement();
      } else {
        out.add(t.data() + i, r.width);
      }
      i += r.width;
      continue;
    }
    // An escape.
    if (i + 1 >= n) return short_;
    const char e = t[i + 1];
    char plainEscape = 0;
    switch (e) {
      case '"':
        plainEscape = '"';
        break;
      case '\\':
        plainEscape = '\\';
        break;
      case '/':
        plainEscape = '/';
        break;
      case 'b':
        plainEscape = '\b';
        break;
      case 'f':
        plainEscape = '\f';
        break;
      case 'n':
        plainEscape = '\n';
        break;
      case 'r':
        plainEscape = '\r';
        break;
      case 't':
        plainEscape = '\t';
        break;
      case 'u':
        break;
      default:
        return Decoded::kBad;
    }
    if (plainEscape != 0) {
      out.add(&plainEscape, 1);
      i += 2;
      continue;
    }
    if (n - i < 6) return short_;
    const int unit = common::hexCodeUnit(t, i + 2);
    if (unit < 0) return Decoded::kBad;
    // A high surrogate's pair, if any, is the escape after it.
    if (common::isHighSurrogate(unit) && n - i < 12 && !final) return Decoded::kNeedsMore;
    i += 6;
    if (common::isHighSurrogate(unit) && i + 1 < n && t[i] == '\\' && t[i + 1] == 'u') {
      const int low = common::hexCodeUnit(t, i + 2);
      if (common::isLowSurrogate(low)) {
        out.add(static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 6;
        continue;
      }
    }
    if (common::isHighSurrogate(unit) || common::isLowSurrogate(unit)) {
      out.addReplacement();
    } else {
      out.add(static_cast<char32_t>(unit));
    }
  }
  return short_;
}

// The number of decimal places by which a number that does not fit a double
// lies above (positive) or below the range: only its sign matters.
int64_t roughMagnitude(std::string_view number) {
  size_t i = number.front() == '-' ? 1 : 0;
  int64_t magnitude = 0;
  bool nonZeroSeen = false;
  for (; i < number.size() && isDigit(number[i]); ++i) {
    if (number[i] != '0') nonZeroSeen = true;
    if (nonZeroSeen) ++magnitude;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && isDigit(number[i]); ++i) {
      if (nonZeroSeen) continue;
      if (number[i] != '0') {
        nonZeroSeen = true;
      } else {
        --magnitude;
      }
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
    int64_t exponent = 0;
    for (; i < number.size(); ++i) {
      if (exponent < std::numeric_limits<int32_t>::max())
        exponent = exponent * 10 + (number[i] - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

bool isNumberByte(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// A text read piece by piece is held one buffer of this size at a time. The
// buffer starts small and grows while the reads fill it: a short body, or
// one that has barely begun to come, costs a small buffer.
constexpr size_t kPieceBufferBytes = size_t{1} << 20;
constexpr size_t kFirstPieceBufferBytes = size_t{64} << 10;

class Scanner {
 public:
  // Over a text the caller holds whole: the buffer is the text itself.
  Scanner(std::string_view text, JsonEvents& events)
      : ev_(events), buf_(text.data()), end_(text.size()), atEnd_(true) {}
  // Over the text `read` hands out.
  Scanner(const ReadPiece& read, JsonEvents& events)
      : read_(&read),
        ev_(events),
        own_(new char[kFirstPieceBufferBytes]),
        capacity_(kFirstPieceBufferBytes),
        buf_(own_.get()) {}

  const std::optional<common::Error>& readFailure() const { return readFailure_; }

  ScanResult run(bool wholeText) {
    if (ensure(kByteOrderMark.size()) &&
        window().substr(i_, kByteOrderMark.size()) == kByteOrderMark) {
      i_ = kByteOrderMark.size();
    }
    enum class Next { kValue, kKey, kAfterValue };
    Next next = Next::kValue;
    for (;;) {
      skipSpace();
      if (next == Next::kKey) {
        if (!take('"')) return ScanResult::kSyntaxError;
        if (const ScanResult r = key(); r != ScanResult::kDone) return r;
        skipSpace();
        if (!take(':')) return ScanResult::kSyntaxError;
        next = Next::kValue;
        continue;
      }
      if (next == Next::kValue) {
        if (!ensure(1)) return ScanResult::kSyntaxError;
        const char c = buf_[i_];
        if (c == '{' || c == '[') {
          const bool object = c == '{';
          ++i_;
          if (!(object ? ev_.beginObject() : ev_.beginArray())) return ScanResult::kStopped;
          skipSpace();
          if (take(object ? '}' : ']')) {
            if (!(object ? ev_.endObject() : ev_.endArray())) return ScanResult::kStopped;
            next = Next::kAfterValue;
          } else {
            open_.push_back(object);
            next = object ? Next::kKey : Next::kValue;
          }
          continue;
        }
        if (const ScanResult r = scalar(); r != ScanResult::kDone) return r;
        next = Next::kAfterValue;
        continue;
      }
      // After a value: the next member or item, the end of its container, or
      // the end of the root value.
      if (open_.empty()) break;
      const bool object = open_.back();
      if (take(',')) {
        next = object ? Next::kKey : Next::kValue;
        continue;
      }
      if (!take(object ? '}' : ']')) return ScanResult::kSyntaxError;
      open_.pop_back();
      if (!(object ? ev_.endObject() : ev_.endArray())) return ScanResult::kStopped;
    }
    if (wholeText) {
      skipSpace();
      if (ensure(1) || readFailure_) return ScanResult::kSyntaxError;
    }
    return ScanResult::kDone;
  }

 private:
  std::string_view window() const { return {buf_, end_}; }

  // At least `n` bytes from i_ on at hand, unless the text ends first.
  bool ensure(size_t n) { return end_ - i_ >= n || refill(n); }

  [[gnu::noinline]] bool refill(size_t n) {
    while (end_ - i_ < n) {
      if (atEnd_ || readFailure_) return false;
      if (i_ > 0) {
        std::memmove(own_.get(), own_.get() + i_, end_ - i_);
        end_ -= i_;
        i_ = 0;
      }
      size_t wanted = capacity_;
      if (lastReadFilled_ && wanted < kPieceBufferBytes) wanted = 2 * wanted;
      // Beyond the full size only for a number longer than the buffer.
      if (n > wanted) wanted = std::max(n, 2 * capacity_);
      if (wanted != capacity_) {
        capacity_ = wanted;
        std::unique_ptr<char[]> bigger(new char[capacity_]);
        std::memcpy(bigger.get(), own_.get(), end_);
        own_ = std::move(bigger);
        buf_ = own_.get();
      }
      const size_t room = capacity_ - end_;
      common::Result<size_t> got = (*read_)(own_.get() + end_, room);
      if (!got) {
        readFailure_ = got.error();
        return false;
      }
      if (*got == 0) {
        atEnd_ = true;
        return false;
      }
      end_ += *got;
      lastReadFilled_ = *got == room;
    }
    return true;
  }

  void skipSpace() {
    for (;;) {
      while (i_ < end_) {
        const char c = buf_[i_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
        ++i_;
      }
      if (!ensure(1)) return;
    }
  }
  bool take(char c) {
    if (ensure(1) && buf_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (!ensure(word.size()) || window().substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // Decodes the string at i_ into `text`, at most `cap` bytes of it.
  bool decodeInto(std::string& text, size_t cap) {
    // Most strings hold nothing to decode and are taken as they stand.
    const size_t plain = plainRunEnd(window(), i_);
    if (plain < end_ && buf_[plain] == '"') {
      text.assign(buf_ + i_, std::min(plain - i_, cap));
      i_ = plain + 1;
      return true;
    }
    if (read_ != nullptr) {
      // Read piece by piece, a string that closes within the buffer decodes
      // to a few times the buffer at most: once into scratch room kept for
      // the whole read, then copied at its size.
      scratch_.clear();
      TextOut out{nullptr, &scratch_, cap};
      out.add(buf_ + i_, plain - i_);
      size_t end = plain;
      const Decoded d = decodeString(window(), end, out, atEnd_);
      if (d == Decoded::kBad) return false;
      if (d == Decoded::kClosed) {
        text.assign(scratch_);
        i_ = end;
        return true;
      }
      return decodeAcrossPieces(text, cap);
    }
    // Any other that lies whole at hand is read in two passes: the first
    // checks and counts, so that the room is made once at its size and a
    // long text is never grown by doubling.
    size_t end = plain;
    TextOut count;
    count.length = plain - i_;
    const Decoded d = decodeString(window(), end, count, atEnd_);
    if (d == Decoded::kBad) return false;
    if (d == Decoded::kClosed) {
      text.resize(std::min(count.length, cap));
      if (!text.empty()) {
        size_t again = i_;
        TextOut out{text.data(), nullptr, text.size()};
        decodeString(window(), again, out, atEnd_);
      }
      i_ = end;
      return true;
    }
    return decodeAcrossPieces(text, cap);
  }

  // A string that goes on past the buffer, decoded as its pieces come into
  // blocks, and made one string once its size is known: a string grown as
  // its pieces came would hold its old and its new room at once.
  bool decodeAcrossPieces(std::string& text, size_t cap) {
    BlockText blocks;
    TextOut out{nullptr, nullptr, cap, &blocks};
    for (;;) {
      const Decoded d = decodeString(window(), i_, out, atEnd_);
      if (d == Decoded::kClosed) {
        text = blocks.take();
        return true;
      }
      if (d == Decoded::kBad) return false;
      // At the text's end the next pass decides with the bytes left.
      if (!ensure(end_ - i_ + 1) && readFailure_) return false;
    }
  }

  ScanResult key() {
    const size_t wanted = ev_.keyBytesWanted();
    if (!decodeInto(keyText_, wanted == kNone ? kNone : wanted + 1)) {
      return ScanResult::kSyntaxError;
    }
    return ev_.key(keyText_) ? ScanResult::kDone : ScanResult::kStopped;
  }

  ScanResult string() {
    std::string text;
    if (!decodeInto(text, ev_.wantsString() ? kNone : 0)) return ScanResult::kSyntaxError;
    return ev_.string(std::move(text)) ? ScanResult::kDone : ScanResult::kStopped;
  }

  ScanResult number() {
    // The bytes that may belong to the number, all brought to hand.
    size_t span = 0;
    for (;;) {
      while (i_ + span < end_ && isNumberByte(buf_[i_ + span])) ++span;
      if (i_ + span < end_ || !ensure(span + 1)) break;
    }
    if (readFailure_) return ScanResult::kSyntaxError;
    const std::string_view t(buf_ + i_, span);
    size_t j = 0;
    const size_t n = t.size();
    if (t[j] == '-') ++j;
    if (j >= n || !isDigit(t[j])) return ScanResult::kSyntaxError;
    if (t[j] == '0') {
      ++j;
    } else {
      while (j < n && isDigit(t[j])) ++j;
    }
    bool whole = true;
    if (j < n && t[j] == '.') {
      whole = false;
      ++j;
      if (j >= n || !isDigit(t[j])) return ScanResult::kSyntaxError;
      while (j < n && isDigit(t[j])) ++j;
    }
    if (j < n && (t[j] == 'e' || t[j] == 'E')) {
      whole = false;
      ++j;
      if (j < n && (t[j] == '+' || t[j] == '-')) ++j;
      if (j >= n || !isDigit(t[j])) return ScanResult::kSyntaxError;
      while (j < n && isDigit(t[j])) ++j;
    }
    i_ += j;
    const std::string_view token = t.substr(0, j);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // A whole number that fits no 64-bit integer reads as a double.
    if (whole && token.front() == '-') {
      int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        return ev_.integer(v) ? ScanResult::kDone : ScanResult::kStopped;
      }
    } else if (whole) {
      uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) {
        return ev_.unsignedInteger(v) ? ScanResult::kDone : ScanResult::kStopped;
      }
    }
    double v = 0;
    if (std::from_chars(first, last, v).ec != std::errc()) {
      // Beyond the range of a double: too large is refused, too small reads as zero.
      if (roughMagnitude(token) > 0) return ScanResult::kSyntaxError;
      v = token.front() == '-' ? -0.0 : 0.0;
    }
    return ev_.floating(v) ? ScanResult::kDone : ScanResult::kStopped;
  }

  ScanResult scalar() {
    const char c = buf_[i_];
    bool ok = true;
    if (c == '"') {
      ++i_;
      return string();
    }
    if (c == '-' || isDigit(c)) return number();
    if (literal("true")) {
      ok = ev_.boolean(true);
    } else if (literal("false")) {
      ok = ev_.boolean(false);
    } else if (literal("null")) {
      ok = ev_.null();
    } else {
      return ScanResult::kSyntaxError;
    }
    return ok ? ScanResult::kDone : ScanResult::kStopped;
  }

  const ReadPiece* read_ = nullptr;  // null for a text held whole
  JsonEvents& ev_;
  std::unique_ptr<char[]> own_;  // the buffer of a text read piece by piece
  size_t capacity_ = 0;
  bool lastReadFilled_ = false;  // the last read filled all the room it had
  const char* buf_;
  size_t i_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;  // no bytes come after end_
  std::optional<common::Error> readFailure_;
  std::vector<bool> open_;  // the open containers, innermost last: true for an object
  std::string keyText_;
  std::string scratch_;
};

}  // namespace

ScanResult scanJSON(std::string_view text, JsonEvents& events, bool wholeText) {
  return Scanner(text, events).run(wholeText);
}

common::Result<ScanResult> scanJSONPieces(const ReadPiece& read, JsonEvents& events,
                                          bool wholeText) {
  Scanner scanner(read, events);
  const ScanResult result = scanner.run(wholeText);
  if (scanner.readFailure()) return *scanner.readFailure();
  return result;
}

}  // namespace kesto::base::json
