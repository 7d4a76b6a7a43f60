/*
 * Encodes bytes as padded base64 and decodes it through a 256-entry table that marks each byte as
 * a 6-bit symbol value, a skipped line break, padding or an invalid byte. The decoder gathers four
 * symbols into a 24-bit quantum and writes three bytes from it. Padding closes a final partial
 * quantum and must end the input.
 */
#include "common/base64.h"

#include <array>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The markers are negative, so any table value of 0 or more is a symbol.
constexpr int kSkip = -2;
constexpr int kPad = -3;
constexpr int kBad = -1;

constexpr std::array<int, 256> makeTable() {
  std::array<int, 256> t{};
  for (int& v : t) v = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  t['\n'] = kSkip;
  t['\r'] = kSkip;
  t['='] = kPad;
  return t;
}
constexpr std::array<int, 256> kTable = makeTable();

Error corrupt(size_t offset) {
  return InvalidArgument("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string base64Encode(std::string_view data) {
  std::string out;
  // Every started group of three bytes becomes four characters: 4 bytes give (4+2)/3*4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* s = reinterpret_cast<const unsigned char*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // One leftover byte yields two symbols and "=="; two leftover bytes yield three symbols and
    // "=". For example, "M" gives TQ==.
    unsigned v = s[i] << 16;
    if (rest == 2) v |= s[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

size_t base64DecodedSizeHint(std::string_view text) { return text.size() / 4 * 3; }

Result<std::string> base64Decode(std::string_view text) {
  // This size is never too small, because every three output bytes need four input characters; the
  // string is cut to n at the end.
  std::string out(base64DecodedSizeHint(text), '\0');
  size_t n = 0;
  unsigned quantum = 0;  // bits gathered so far
  int count = 0;         // symbols in the current quantum
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const int v = kTable[static_cast<unsigned char>(text[i])];
    if (v >= 0) {
      quantum = (quantum << 6) | static_cast<unsigned>(v);
      if (++count == 4) {
        out[n++] = static_cast<char>(quantum >> 16);
        out[n++] = static_cast<char>(quantum >> 8);
        out[n++] = static_cast<char>(quantum);
        quantum = 0;
        count = 0;
      }
      continue;
    }
    if (v == kSkip) continue;
    if (v == kBad) return corrupt(i);
    // Padding: allowed only after two or three symbols, and it ends the data.
    if (count < 2) return corrupt(i);
    const int needed = 4 - count;
    size_t padEnd = i;
    for (int pads = 0; pads < needed; ++pads) {
      // Line breaks may fall between or after the pads, as in TQ=\n=.
      while (padEnd < text.size() && kTable[static_cast<unsigned char>(text[padEnd])] == kSkip) {
        ++padEnd;
      }
      if (padEnd >= text.size() || text[padEnd] != '=') return corrupt(padEnd);
      ++padEnd;
    }
    while (padEnd < text.size() && kTable[static_cast<unsigned char>(text[padEnd])] == kSkip) {
      ++padEnd;
    }
    if (padEnd != text.size()) return corrupt(padEnd);
    // Zero bits shifted in for the missing symbols align the kept bytes with the top of the 24
    // bits; leftover low bits are dropped unchecked.
    quantum <<= 6 * needed;
    out[n++] = static_cast<char>(quantum >> 16);
    if (count == 3) out[n++] = static_cast<char>(quantum >> 8);
    out.resize(n);
    return out;
  }
  // Symbols left over with no padding mean the padding is missing.
  if (count != 0) return corrupt(text.size());
  out.resize(n);
  return out;
}

}  // namespace common
