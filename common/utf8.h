// UTF-8 and Unicode white space, decoded the same way everywhere: an invalid
// byte counts as one U+FFFD of width one, and white space is the full Unicode
// set (U+3000 and U+00A0 included), which std::isspace does not know.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kReplacementChar for an invalid byte
  size_t width;   // bytes taken, at least 1 for non-empty input
};

// Decodes the code point at the start of `text`; `text` must not be empty.
DecodedRune decodeRune(std::string_view text);

// Appends the UTF-8 form of `rune` (U+FFFD for a surrogate or out-of-range value).
void appendRune(std::string& out, char32_t rune);

bool isSpace(char32_t rune);

// The value of one hex digit (either case), or -1.
int hexDigitValue(char c);

// The UTF-16 code unit written as four hex digits at `at` of `text` (as in a
// "\uXXXX" escape), or -1 when there are not four hex digits there.
int hexCodeUnit(std::string_view text, size_t at);

inline bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` without its leading and trailing white space.
std::string_view trimSpace(std::string_view text);

// Number of code points, counting each invalid byte as one.
size_t runeCount(std::string_view text);

// Byte length of the first `runes` code points of `text` (all of it when shorter).
size_t prefixBytes(std::string_view text, size_t runes);

bool isValidUTF8(std::string_view text);

// `text` with each invalid byte replaced by U+FFFD.
std::string toValidUTF8(std::string_view text);

// ASCII-only lower case, for names and extensions.
std::string asciiLower(std::string_view text);
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace common
