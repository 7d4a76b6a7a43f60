#include "documents/xml_reader.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/utf8.h"
#include "documents/element_stack.h"

namespace kesto::documents {
namespace {

constexpr size_t kChunkBytes = size_t{64} * 1024;
constexpr size_t kMaxChunkBytes = size_t{8} * 1024 * 1024;

constexpr std::string_view kInvalidToken = "not well-formed (invalid token)";
constexpr std::string_view kUnexpectedEnd = "unexpected EOF";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || u >= 0x80;
}

bool isNameStart(char c) {
  return isNameByte(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.';
}

// Whether a code point may stand in an XML document.
bool isXmlChar(char32_t r) {
  if (r < 0x20) return r == '\t' || r == '\n' || r == '\r';
  return (r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

bool equalFold(std::string_view a, std::string_view b) { return common::equalFoldASCII(a, b); }

enum class Step {
  kToken,     // a token was read
  kNeedMore,  // the token goes on past the bytes read so far
  kEnd,       // the root element closed, or the handler wants no more
  kFailed,
};

// The tokenizer over the bytes read so far; `pos_` is where the next token
// begins, and what lies before it has been handed on.
class Tokenizer {
 public:
  explicit Tokenizer(XmlHandler& handler) : handler_(handler) {}

  std::string& buffer() { return buf_; }

  // Reads tokens until the bytes run out or the reading ends; with
  // `atEnd` no more bytes will come.
  Step run(bool atEnd) {
    atEnd_ = atEnd;
    for (;;) {
      const Step step = next();
      if (step != Step::kToken) return step;
      if (handler_.satisfied()) return Step::kEnd;
    }
  }

  // Drops what has been handed on, keeping the line count.
  void compact() {
    if (pos_ == 0) return;
    countLines(pos_);
    buf_.erase(0, pos_);
    linesCountedTo_ = 0;
    pos_ = 0;
  }

  bool inElement() const { return !open_.empty(); }
  // A failure since the last run, with the line where it happened.
  common::Error error() {
    countLines(std::min(errorAt_, buf_.size()));
    return common::InvalidArgument("XML syntax error on line " + std::to_string(line_) + ": " +
                                   std::string(what_));
  }

 private:
  Step fail(size_t at, std::string_view what) {
    errorAt_ = at;
    what_ = what;
    return Step::kFailed;
  }
  // A token cut by the end of the bytes: more may come, or the input ended inside it.
  Step cut(size_t at) { return atEnd_ ? fail(at, kUnexpectedEnd) : Step::kNeedMore; }

  void countLines(size_t upTo) {
    if (upTo <= linesCountedTo_) return;
    line_ += static_cast<uint64_t>(
        std::count(buf_.begin() + static_cast<std::ptrdiff_t>(linesCountedTo_),
                   buf_.begin() + static_cast<std::ptrdiff_t>(upTo), '\n'));
    linesCountedTo_ = upTo;
  }

  bool startsWith(size_t at, std::string_view s) const {
    return buf_.compare(at, s.size(), s) == 0 && buf_.size() - at >= s.size();
  }
  // Whether the bytes from `at` could still grow into `s`.
  bool couldStart(size_t at, std::string_view s) const {
    const size_t have = std::min(buf_.size() - at, s.size());
    return buf_.compare(at, have, s.substr(0, have)) == 0 && have < s.size();
  }

  Step next() {
    if (pos_ >= buf_.size()) return atEnd_ ? endOfInput() : Step::kNeedMore;
    if (buf_[pos_] == '<') return markup();
    if (!inElement()) {
      // Only white space may stand outside the root element.
      while (pos_ < buf_.size() && isSpace(buf_[pos_])) ++pos_;
      if (pos_ < buf_.size() && buf_[pos_] != '<') return fail(pos_, "syntax error");
      return Step::kToken;
    }
    if (buf_[pos_] == '&') return reference();
    return text();
  }

  Step endOfInput() {
    if (inElement()) return fail(buf_.size(), kUnexpectedEnd);
    return Step::kEnd;
  }

  // Character data up to the next markup or reference, handed on in place.
  Step text() {
    const size_t n = buf_.size();
    size_t i = pos_;
    while (i < n) {
      const char c = buf_[i];
      if (c == '<' || c == '&' || c == '\r') break;
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x80) {
        if (u < 0x20 && c != '\t' && c != '\n') return fail(i, kInvalidToken);
        ++i;
        continue;
      }
      if (n - i < 4 && !atEnd_ && !completeSequence(i)) break;
      const common::DecodedRune r = common::decodeRune(std::string_view(buf_).substr(i, 4));
      if ((r.rune == common::kReplacementChar && r.width == 1) || !isXmlChar(r.rune)) {
        if (i > pos_) deliverText(pos_, i);
        return fail(i, kInvalidToken);
      }
      i += r.width;
    }
    if (i > pos_) {
      deliverText(pos_, i);
      pos_ = i;
      return Step::kToken;
    }
    if (i < n && buf_[i] == '\r') {
      // A line end of CR LF, or a CR alone, reads as one line feed.
      if (i + 1 >= n && !atEnd_) return Step::kNeedMore;
      pos_ = i + (i + 1 < n && buf_[i + 1] == '\n' ? 2 : 1);
      handler_.characters("\n");
      return Step::kToken;
    }
    // A character whose bytes have not all come yet.
    return Step::kNeedMore;
  }

  // Whether the bytes at `i` hold a whole UTF-8 sequence (or a byte that
  // can begin none), so that deciding on it needs nothing more.
  bool completeSequence(size_t i) const {
    const auto lead = static_cast<unsigned char>(buf_[i]);
    const size_t width = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return buf_.size() - i >= width;
  }

  void deliverText(size_t from, size_t to) {
    handler_.characters(std::string_view(buf_).substr(from, to - from));
  }

  // "&name;" or "&#...;" at `at`: appends its text to `out`. Gives the
  // position after it, or 0 with the step that ends the token.
  size_t decodeReference(size_t at, std::string& out, Step& step) {
    const size_t n = buf_.size();
    size_t i = at + 1;
    while (i < n && buf_[i] != ';' && (isNameByte(buf_[i]) || buf_[i] == '#')) ++i;
    if (i >= n) {
      step = cut(i);
      return 0;
    }
    if (buf_[i] != ';' || i == at + 1) {
      step = fail(at, kInvalidToken);
      return 0;
    }
    const std::string_view name = std::string_view(buf_).substr(at + 1, i - at - 1);
    if (name.front() == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t value = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0 || value > 0x10FFFF) {
          ok = false;
          break;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
      if (!ok || !isXmlChar(value)) {
        step = fail(at, "reference to invalid character number");
        return 0;
      }
      common::appendRune(out, value);
    } else if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else {
      step = fail(at, "undefined entity");
      return 0;
    }
    return i + 1;
  }

  Step reference() {
    scratch_.clear();
    Step step = Step::kToken;
    const size_t end = decodeReference(pos_, scratch_, step);
    if (end == 0) return step;
    pos_ = end;
    handler_.characters(scratch_);
    return Step::kToken;
  }

  Step markup() {
    const size_t n = buf_.size();
    if (pos_ + 1 >= n) return cut(n);
    const char c = buf_[pos_ + 1];
    if (c == '/') return endTag();
    if (c == '?') return instruction();
    if (c == '!') {
      if (startsWith(pos_, "<!--")) return skipPast(pos_ + 4, "-->");
      if (startsWith(pos_, "<![CDATA[")) return cdata();
      if (startsWith(pos_, "<!DOCTYPE")) return doctype();
      if (couldStart(pos_, "<![CDATA[") || couldStart(pos_, "<!DOCTYPE") ||
          couldStart(pos_, "<!--")) {
        return cut(n);
      }
      return fail(pos_, kInvalidToken);
    }
    return startTag();
  }

  // Passes over everything up to and including `close`.
  Step skipPast(size_t from, std::string_view close) {
    const size_t found = buf_.find(close, from);
    if (found == std::string::npos) return cut(buf_.size());
    pos_ = found + close.size();
    return Step::kToken;
  }

  // An instruction is passed over; the declaration may name only UTF-8.
  Step instruction() {
    const size_t found = buf_.find("?>", pos_ + 2);
    if (found == std::string::npos) return cut(buf_.size());
    const std::string_view body = std::string_view(buf_).substr(pos_ + 2, found - pos_ - 2);
    if (body.substr(0, 3) == "xml" && (body.size() == 3 || isSpace(body[3]))) {
      if (const size_t e = body.find("encoding"); e != std::string_view::npos) {
        const size_t quote = body.find_first_of("\"'", e);
        const size_t close =
            quote == std::string_view::npos ? quote : body.find(body[quote], quote + 1);
        if (close == std::string_view::npos) return fail(pos_, kInvalidToken);
        const std::string_view name = body.substr(quote + 1, close - quote - 1);
        if (!equalFold(name, "utf-8") && !equalFold(name, "utf8") && !equalFold(name, "us-ascii")) {
          return fail(pos_, "unknown encoding");
        }
      }
    }
    pos_ = found + 2;
    return Step::kToken;
  }

  Step cdata() {
    if (!inElement()) return fail(pos_, kInvalidToken);
    const size_t from = pos_ + 9;
    const size_t found = buf_.find("]]>", from);
    if (found == std::string::npos) return cut(buf_.size());
    // Its text is character data as it stands, line ends read as line feeds.
    size_t start = from;
    for (size_t i = from; i < found; ++i) {
      const auto u = static_cast<unsigned char>(buf_[i]);
      if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return fail(i, kInvalidToken);
      if (u >= 0x80) {
        const common::DecodedRune r = common::decodeRune(std::string_view(buf_).substr(i, 4));
        if ((r.rune == common::kReplacementChar && r.width == 1) || !isXmlChar(r.rune)) {
          return fail(i, kInvalidToken);
        }
        i += r.width - 1;
        continue;
      }
      if (u == '\r') {
        if (i > start) deliverText(start, i);
        handler_.characters("\n");
        start = i + 1 < found && buf_[i + 1] == '\n' ? i + 2 : i + 1;
        if (start == i + 2) ++i;
      }
    }
    if (found > start) deliverText(start, found);
    pos_ = found + 3;
    return Step::kToken;
  }

  // The document type declaration, its internal subset included, is passed
  // over unread: nothing it declares is ever defined.
  Step doctype() {
    if (inElement() || rootSeen_) return fail(pos_, kInvalidToken);
    const size_t n = buf_.size();
    int brackets = 0;
    for (size_t i = pos_ + 9; i < n; ++i) {
      const char c = buf_[i];
      if (c == '"' || c == '\'') {
        const size_t close = buf_.find(c, i + 1);
        if (close == std::string::npos) return cut(n);
        i = close;
      } else if (c == '<' && brackets > 0 && startsWith(i, "<!--")) {
        const size_t close = buf_.find("-->", i + 4);
        if (close == std::string::npos) return cut(n);
        i = close + 2;
      } else if (c == '<' && brackets > 0 && couldStart(i, "<!--")) {
        return cut(n);
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets == 0) return fail(i, kInvalidToken);
        --brackets;
      } else if (c == '>' && brackets == 0) {
        pos_ = i + 1;
        return Step::kToken;
      }
    }
    return cut(n);
  }

  // A name at `i`; gives its end, or `i` when none begins there.
  size_t nameEnd(size_t i) const {
    if (i >= buf_.size() || !isNameStart(buf_[i])) return i;
    while (i < buf_.size() && isNameByte(buf_[i])) ++i;
    return i;
  }
  size_t skipSpaces(size_t i) const {
    while (i < buf_.size() && isSpace(buf_[i])) ++i;
    return i;
  }

  Step endTag() {
    const size_t n = buf_.size();
    const size_t from = pos_ + 2;
    const size_t end = nameEnd(from);
    if (end == n) return cut(n);
    if (end == from) return fail(from, kInvalidToken);
    const size_t close = skipSpaces(end);
    if (close == n) return cut(n);
    if (buf_[close] != '>') return fail(close, kInvalidToken);
    const std::string_view name = std::string_view(buf_).substr(from, end - from);
    if (open_.empty() || open_.top() != name) return fail(pos_, "mismatched tag");
    open_.pop();
    pos_ = close + 1;
    handler_.endElement(XmlAttributes::localXmlName(name));
    if (open_.empty()) return Step::kEnd;
    return Step::kToken;
  }

  // An attribute value between quotes from `open`, decoded into `values_`;
  // gives the position after the closing quote, or 0 with the step.
  size_t attributeValue(size_t open, Step& step) {
    const size_t n = buf_.size();
    const char quote = buf_[open];
    for (size_t i = open + 1; i < n;) {
      const char c = buf_[i];
      const auto u = static_cast<unsigned char>(c);
      if (c == quote) return i + 1;
      if (c == '<') {
        step = fail(i, kInvalidToken);
        return 0;
      }
      if (c == '&') {
        const size_t end = decodeReference(i, values_, step);
        if (end == 0) return 0;
        i = end;
        continue;
      }
      if (isSpace(c)) {
        // White space in a value reads as one blank for each, CR LF as one.
        values_ += ' ';
        i += c == '\r' && i + 1 < n && buf_[i + 1] == '\n' ? 2 : 1;
        continue;
      }
      if (u < 0x20) {
        step = fail(i, kInvalidToken);
        return 0;
      }
      if (u >= 0x80) {
        if (n - i < 4 && !completeSequence(i)) break;
        const common::DecodedRune r = common::decodeRune(std::string_view(buf_).substr(i, 4));
        if ((r.rune == common::kReplacementChar && r.width == 1) || !isXmlChar(r.rune)) {
          step = fail(i, kInvalidToken);
          return 0;
        }
        values_.append(buf_, i, r.width);
        i += r.width;
        continue;
      }
      values_ += c;
      ++i;
    }
    step = cut(n);
    return 0;
  }

  Step startTag() {
    const size_t n = buf_.size();
    if (rootSeen_ && open_.empty()) return fail(pos_, kInvalidToken);
    const size_t from = pos_ + 1;
    const size_t end = nameEnd(from);
    if (end == n) return cut(n);
    if (end == from) return fail(from, kInvalidToken);
    values_.clear();
    rawAttributes_.clear();
    size_t i = end;
    bool empty = false;
    for (;;) {
      const size_t after = skipSpaces(i);
      if (after >= n) return cut(n);
      if (buf_[after] == '>') {
        i = after + 1;
        break;
      }
      if (buf_[after] == '/') {
        if (after + 1 >= n) return cut(n);
        if (buf_[after + 1] != '>') return fail(after, kInvalidToken);
        i = after + 2;
        empty = true;
        break;
      }
      // Attributes stand apart from the name and from each other.
      if (after == i) return fail(after, kInvalidToken);
      const size_t nameStop = nameEnd(after);
      if (nameStop == n) return cut(n);
      if (nameStop == after) return fail(after, kInvalidToken);
      const size_t eq = skipSpaces(nameStop);
      if (eq >= n) return cut(n);
      if (buf_[eq] != '=') return fail(eq, kInvalidToken);
      const size_t open = skipSpaces(eq + 1);
      if (open >= n) return cut(n);
      if (buf_[open] != '"' && buf_[open] != '\'') return fail(open, kInvalidToken);
      const size_t valueStart = values_.size();
      Step step = Step::kToken;
      const size_t close = attributeValue(open, step);
      if (close == 0) return step;
      rawAttributes_.push_back({after, nameStop - after, valueStart, values_.size() - valueStart});
      i = close;
    }
    attributes_.clear();
    for (const RawAttribute& a : rawAttributes_) {
      attributes_.emplace_back(std::string_view(buf_).substr(a.name, a.nameLength),
                               std::string_view(values_).substr(a.value, a.valueLength));
    }
    rawAttributes_.clear();
    const std::string_view name = std::string_view(buf_).substr(from, end - from);
    rootSeen_ = true;
    if (!empty && !open_.push(name)) return fail(pos_, "out of memory");
    pos_ = i;
    handler_.startElement(XmlAttributes::localXmlName(name), XmlAttributes(attributes_));
    if (empty) {
      handler_.endElement(XmlAttributes::localXmlName(name));
      if (open_.empty()) return Step::kEnd;
    }
    return Step::kToken;
  }

  struct RawAttribute {
    size_t name, nameLength, value, valueLength;
  };

  XmlHandler& handler_;
  std::string buf_;
  size_t pos_ = 0;
  bool atEnd_ = false;
  bool rootSeen_ = false;
  ElementStack open_;
  std::string scratch_;
  std::string values_;
  std::vector<RawAttribute> rawAttributes_;
  XmlAttributes::List attributes_;
  uint64_t line_ = 1;
  size_t linesCountedTo_ = 0;
  size_t errorAt_ = 0;
  std::string_view what_;
};

}  // namespace

std::string_view XmlAttributes::localXmlName(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  return name.substr(colon + 1);
}

common::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler) {
  ReadBudget unbounded(SIZE_MAX);
  return readXml(input, limit, handler, unbounded);
}

common::Status readXml(ByteReader& input, size_t limit, XmlHandler& handler, ReadBudget& budget) {
  Tokenizer tokenizer(handler);
  std::string& buffer = tokenizer.buffer();
  const std::string_view bom = "\xEF\xBB\xBF";
  bool first = true;
  size_t total = 0;
  size_t chunk = kChunkBytes;
  for (;;) {
    if (handler.satisfied()) return common::Ok();
    if (budget.stopped()) return budget.error();
    tokenizer.compact();
    const size_t want = std::min(chunk, limit - total);
    size_t got = 0;
    if (want > 0) {
      const size_t had = buffer.size();
      buffer.resize(had + want);
      common::Result<size_t> n = input.read(buffer.data() + had, want);
      buffer.resize(had + (n.ok() ? *n : 0));
      if (!n.ok()) return n.error();
      got = *n;
    }
    const bool overBudget = got > budget.left();
    if (overBudget) {
      // The tokens within the budget still count, as those before a cut by
      // the part's own limit do.
      buffer.resize(buffer.size() - (got - budget.left()));
    }
    (void)budget.take(got);
    if (overBudget) {
      (void)tokenizer.run(false);
      return budget.error();
    }
    total += got;
    const bool last = got == 0;
    if (first && (buffer.size() >= bom.size() || last)) {
      if (buffer.compare(0, bom.size(), bom) == 0) buffer.erase(0, bom.size());
      first = false;
    }
    const size_t before = buffer.size();
    const Step step = tokenizer.run(last);
    if (step == Step::kEnd) return common::Ok();
    if (step == Step::kFailed) return tokenizer.error();
    if (last) return common::Ok();
    // A token longer than a chunk (a comment of megabytes) is scanned again
    // from its start with every chunk; doubling the chunk while no token
    // completes keeps that linear.
    tokenizer.compact();
    chunk = buffer.size() == before ? std::min(chunk * 2, kMaxChunkBytes) : kChunkBytes;
  }
}

}  // namespace kesto::documents
