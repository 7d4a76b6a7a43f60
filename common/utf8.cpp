#include "common/utf8.h"

namespace common {

// s[0] is read unconditionally, so empty text is outside the contract. Each multi-byte branch
// either returns a whole sequence or falls through to U+FFFD of width one, so a bad lead byte, a
// missing continuation and a cut sequence all consume a single byte. Lead bytes C0, C1 and F5 to
// FF match no branch, which rejects two-byte overlong forms and anything above U+10FFFF.
DecodedRune decodeRune(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1};
  // The bounds test comes first, so a sequence cut at the end of text is never read past its last
  // byte.
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (s[1] & 0x3F)), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    // Reject overlong forms (E0 below A0) and surrogates (ED above 9F).
    if (n > 1) {
      // Only the second byte's range narrows, for E0 and ED. For example, E4 BD A0 gives (4 << 12)
      // | (0x3D << 6) | 0x20 = 0x4F60.
      const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
      if (s[1] >= lo && s[1] <= hi && cont(2)) {
        return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F)),
                3};
      }
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n > 1) {
      // A lead of F0 needs at least 90 next to avoid overlong forms, and a lead of F4 allows at
      // most 8F to stay within U+10FFFF. So F4 90 80 80 falls through to U+FFFD.
      const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (s[1] >= lo && s[1] <= hi && cont(2) && cont(3)) {
        return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) |
                                      ((s[2] & 0x3F) << 6) | (s[3] & 0x3F)),
                4};
      }
    }
  }
  return {kReplacementChar, 1};
}

void appendRune(std::string& out, char32_t r) {
  // Clamping before encoding means the appended bytes are always well-formed UTF-8, whatever value
  // comes in.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    // Here r is 0x10000 to 0x10FFFF, so r >> 18 is at most 4 and the lead byte stays within F0 to
    // F4.
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int hexCodeUnit(std::string_view text, size_t at) {
  // The subtraction form cannot overflow the way at + 4 could. An `at` equal to the size yields
  // -1, because fewer than four digits remain.
  if (at > text.size() || text.size() - at < 4) return -1;
  int unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int h = hexDigitValue(text[i]);
    if (h < 0) return -1;
    // For example, "00e9" accumulates 0, 0, 14, then 233 (0xE9).
    unit = unit * 16 + h;
  }
  return unit;
}

// The listed values plus the U+2000 to U+200A range form the white space set. U+200B, zero width
// space, lies outside it.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const DecodedRune d = decodeRune(text.substr(start));
    if (!isSpace(d.rune)) break;
    start += d.width;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    size_t begin = end - 1;
    // Walks back over at most three continuation bytes, never before `start`, to find the lead
    // byte of the last code point.
    while (begin > start && end - begin < 4 &&
           (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    DecodedRune d = decodeRune(text.substr(begin, end - begin));
    // For trailing E3 80, the walk finds E3, which decodes as width 1, not 2. So only the final 80
    // is tested; it is not space, and trimming stops.
    if (d.width != end - begin) {
      // Not a whole code point: the last byte stands alone.
      begin = end - 1;
      d = decodeRune(text.substr(begin, 1));
    }
    if (!isSpace(d.rune)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

size_t runeCount(std::string_view text) {
  size_t count = 0;
  // Each step adds at least one byte, because width is never zero for non-empty input, so the loop
  // ends.
  for (size_t i = 0; i < text.size(); ++count) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : decodeRune(text.substr(i)).width;
  }
  return count;
}

size_t prefixBytes(std::string_view text, size_t runes) {
  size_t i = 0;
  // Stops when the count or the text runs out. For example, "a😀b" with 2 gives 1 + 4 = 5, and
  // asking for more code points than exist returns text.size().
  for (; runes > 0 && i < text.size(); --runes) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : decodeRune(text.substr(i)).width;
  }
  return i;
}

bool isValidUTF8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(text.substr(i));
    // Only an invalid byte decodes as U+FFFD of width one. A properly encoded U+FFFD has width
    // three and passes.
    if (d.rune == kReplacementChar && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

std::string toValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    const DecodedRune d = decodeRune(text.substr(i));
    // Each invalid byte becomes three bytes here, so the output may outgrow the reserved size.
    // Valid sequences are copied unchanged.
    if (d.rune == kReplacementChar && d.width == 1) {
      appendRune(out, kReplacementChar);
    } else {
      out.append(text.substr(i, d.width));
    }
    i += d.width;
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Folding never changes length, so unequal sizes settle the answer first.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace common
