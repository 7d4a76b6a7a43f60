#include "base/json_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "base/utf8.h"

namespace kesto::base::json {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at `at`, or -1.
int hexUnit(std::string_view t, size_t at) {
  if (at + 4 > t.size()) return -1;
  int unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int h = hexValue(t[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Where decoded text goes: nowhere (a pass that only checks and counts), or
// into room made for it beforehand, up to `cap` bytes.
struct TextOut {
  char* room = nullptr;
  size_t cap = 0;
  size_t length = 0;  // decoded bytes, counted whole beyond the cap

  void add(const char* p, size_t n) {
    if (room != nullptr && length < cap) std::memcpy(room + length, p, std::min(n, cap - length));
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
};

// Whether `c` can begin a sequence of several bytes; any other byte above
// 0x7F is invalid on its own.
bool isLeadByte(unsigned char c) { return c >= 0xC2 && c <= 0xF4; }

// The string whose text begins at `i` (after its opening quote), decoded
// into `out`. Gives the position after its closing quote, or kNone.
size_t decodeString(std::string_view t, size_t i, TextOut& out) {
  const size_t n = t.size();
  while (i < n) {
    // A run of plain bytes goes out as it stands.
    size_t plain = i;
    while (plain < n) {
      const auto c = static_cast<unsigned char>(t[plain]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++plain;
    }
    if (plain > i) out.add(t.data() + i, plain - i);
    i = plain;
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return kNone;
    if (c >= 0x80) {
      if (!isLeadByte(c)) {
        out.addReplacement();
        ++i;
        continue;
      }
      const DecodedRune r = decodeRune(t.substr(i, 4));
      if (r.rune == kReplacementChar && r.width == 1) {
        out.addReplacement();
      } else {
        out.add(t.data() + i, r.width);
      }
      i += r.width;
      continue;
    }
    // An escape.
    if (i + 1 >= n) return kNone;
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
        return kNone;
    }
    if (plainEscape != 0) {
      out.add(&plainEscape, 1);
      i += 2;
      continue;
    }
    const int unit = hexUnit(t, i + 2);
    if (unit < 0) return kNone;
    i += 6;
    if (isHighSurrogate(unit) && i + 1 < n && t[i] == '\\' && t[i + 1] == 'u') {
      const int low = hexUnit(t, i + 2);
      if (isLowSurrogate(low)) {
        out.add(static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 6;
        continue;
      }
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      out.addReplacement();
    } else {
      out.add(static_cast<char32_t>(unit));
    }
  }
  return kNone;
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

class Scanner {
 public:
  Scanner(std::string_view text, JsonEvents& events) : t_(text), ev_(events) {}

  ScanResult run(bool wholeText) {
    if (t_.substr(0, kByteOrderMark.size()) == kByteOrderMark) i_ = kByteOrderMark.size();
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
        if (i_ >= t_.size()) return ScanResult::kSyntaxError;
        const char c = t_[i_];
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
      if (i_ != t_.size()) return ScanResult::kSyntaxError;
    }
    return ScanResult::kDone;
  }

 private:
  void skipSpace() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
    }
  }
  bool take(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // Decodes the string at i_ into `text`, at most `cap` bytes of it, in two
  // passes: the first checks and counts, so that the room is made once at
  // its size and a long text is never grown by doubling.
  bool decodeInto(std::string& text, size_t cap) {
    TextOut count;
    const size_t end = decodeString(t_, i_, count);
    if (end == kNone) return false;
    text.resize(std::min(count.length, cap));
    if (!text.empty()) {
      TextOut out{text.data(), text.size()};
      decodeString(t_, i_, out);
    }
    i_ = end;
    return true;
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
    const size_t start = i_;
    const size_t n = t_.size();
    if (t_[i_] == '-') ++i_;
    if (i_ >= n || !isDigit(t_[i_])) return ScanResult::kSyntaxError;
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < n && isDigit(t_[i_])) ++i_;
    }
    bool whole = true;
    if (i_ < n && t_[i_] == '.') {
      whole = false;
      ++i_;
      if (i_ >= n || !isDigit(t_[i_])) return ScanResult::kSyntaxError;
      while (i_ < n && isDigit(t_[i_])) ++i_;
    }
    if (i_ < n && (t_[i_] == 'e' || t_[i_] == 'E')) {
      whole = false;
      ++i_;
      if (i_ < n && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= n || !isDigit(t_[i_])) return ScanResult::kSyntaxError;
      while (i_ < n && isDigit(t_[i_])) ++i_;
    }
    const std::string_view token = t_.substr(start, i_ - start);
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
    const char c = t_[i_];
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

  std::string_view t_;
  JsonEvents& ev_;
  size_t i_ = 0;
  std::vector<bool> open_;  // the open containers, innermost last: true for an object
  std::string keyText_;
};

}  // namespace

ScanResult scanJSON(std::string_view text, JsonEvents& events, bool wholeText) {
  return Scanner(text, events).run(wholeText);
}

}  // namespace kesto::base::json
