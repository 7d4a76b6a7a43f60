/*
 * Writes JSON into a caller's string. appendQuoted escapes text, copying plain runs in one append
 * each. Writer keeps a stack of open objects and arrays, and beforeValue, run at the start of
 * every value and container, adds the comma and, when indenting, the line break. key sets
 * afterKey_ so that the value after it skips that separator. The writeValue overloads send parsed
 * nlohmann values and MapObject fields through the same Writer calls.
 */
#include "common/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace common::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied as they are: printable ASCII other than the quote,
// the backslash and the three HTML characters.
constexpr std::array<bool, 256> makePlainTable() {
  // Control bytes below 0x20 and every byte from 0x80 up stay false, so they take the escape or
  // UTF-8 paths.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = true;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = false;
  return table;
}
constexpr std::array<bool, 256> kPlain = makePlainTable();

void appendUnicodeEscape(std::string& out, unsigned code) {
  const char esc[6] = {'\\',
                       'u',
                       kHex[(code >> 12) & 0xF],
                       kHex[(code >> 8) & 0xF],
                       kHex[(code >> 4) & 0xF],
                       kHex[code & 0xF]};
  out.append(esc, 6);
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Bytes from `start` up to `i` are copied together just before an escape or at the end.
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (kPlain[b]) {
      ++i;
      continue;
    }
    if (b < 0x80) {
      out.append(text.data() + start, i - start);
      switch (b) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        default:
          appendUnicodeEscape(out, b);
      }
      start = ++i;
      continue;
    }
    // Lead bytes 0xE0 and 0xED are left to decodeRune because their second byte can make an
    // overlong or surrogate form, and 0xE2 because U+2028 and U+2029 begin with it.
    if (n - i >= 3 && b >= 0xE1 && b <= 0xEC && b != 0xE2 && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80) {
      // The common three-byte character (CJK among them) needs no decoding:
      // none of these is invalid or a separator.
      i += 3;
      continue;
    }
    const DecodedRune d = decodeRune(text.substr(i));
    if (d.rune == kReplacementChar && d.width == 1) {
      out.append(text.data() + start, i - start);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(text.data() + start, i - start);
      appendUnicodeEscape(out, d.rune);
      i += d.width;
      start = i;
      continue;
    }
    i += d.width;
  }
  out.append(text.data() + start, n - start);
  out.push_back('"');
}

void Writer::newline() {
  out_.push_back('\n');
  out_.append(levels_.size() * static_cast<size_t>(indent_), ' ');
}

// A value after key() already follows the colon and takes no comma or newline; at top level
// nothing is written before it.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (indent_ > 0) newline();
}

void Writer::beginObject() {
  beforeValue();
  out_.push_back('{');
  levels_.push_back({true});
}

void Writer::endObject() { close('}'); }

// Each end call must match an earlier begin, as levels_.back() needs an open level. An empty
// container closes on its own line as {} or [].
void Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (indent_ > 0 && !empty) newline();
  out_.push_back(bracket);
}

void Writer::beginArray() {
  beforeValue();
  out_.push_back('[');
  levels_.push_back({false});
}

void Writer::endArray() { close(']'); }

void Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name);
  out_.push_back(':');
  if (indent_ > 0) out_.push_back(' ');
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text);
}

void Writer::integer(int64_t number) {
  beforeValue();
  char buf[24];
  // 24 bytes hold the longest 64-bit text, 20 characters, so to_chars always fits.
  const auto res = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, res.ptr);
}

void Writer::unsignedInteger(uint64_t number) {
  beforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, res.ptr);
}

void Writer::boolean(bool flag) {
  beforeValue();
  out_.append(flag ? "true" : "false");
}

void Writer::null() {
  beforeValue();
  out_.append("null");
}

void Writer::number(double number) {
  beforeValue();
  if (!std::isfinite(number)) {
    out_.append("null");
    return;
  }
  // Shortest round-trip form; exponent form only for very large or small
  // magnitudes, as the common encoders do.
  char buf[32];
  const double magnitude = std::fabs(number);
  // 1e21 becomes 1e+21 and 0.0000001 becomes 1e-07, while 1e20 and 123.5 stay fixed.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  const auto res =
      std::to_chars(buf, buf + sizeof buf, number,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  out_.append(buf, res.ptr);
}

void writeValue(Writer& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.beginObject();
      for (const auto& [k, item] : v.items()) {
        w.key(k);
        writeValue(w, item);
      }
      w.endObject();
      break;
    case nlohmann::json::value_t::array:
      w.beginArray();
      for (const auto& item : v) writeValue(w, item);
      w.endArray();
      break;
    case nlohmann::json::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      w.integer(v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      w.unsignedInteger(v.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      w.number(v.get<double>());
      break;
    default:
      w.null();
  }
}

// fields_ is a std::map, so keys come out in byte order whatever the order of set() calls.
void writeValue(Writer& w, const MapObject& object) {
  w.beginObject();
  for (const auto& [k, write] : object.fields_) {
    w.key(k);
    write(w);
  }
  w.endObject();
}

}  // namespace common::json
