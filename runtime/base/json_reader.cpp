#include "base/json_reader.h"

#include <optional>
#include <string>

#include "common/utf8.h"

namespace kesto::base::json {
namespace {

// The code unit of the escape "\uXXXX" at `at`, or -1 when there is none.
int escapedUnit(std::string_view text, size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  return common::hexCodeUnit(text, at + 2);
}

// Browsers write a string cut inside a surrogate pair with a lone "\ud83d";
// such an escape reads as U+FFFD, as the stored files' encoder reads it,
// instead of failing the whole value. The escape is rewritten in place
// ("\ufffd" has the same length); a pair stays as it is. Nothing when the
// text holds no lone surrogate.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
    const int unit = escapedUnit(text, at);
    if (unit < 0) {
      at += 2;  // any other escape, "\\" included
      continue;
    }
    if (common::isHighSurrogate(unit) && common::isLowSurrogate(escapedUnit(text, at + 6))) {
      at += 12;
      continue;
    }
    if (common::isHighSurrogate(unit) || common::isLowSurrogate(unit)) {
      if (!out) out.emplace(text);
      out->replace(at + 2, 4, "fffd");
    }
    at += 6;
  }
  return out;
}

// Builds the tree as nlohmann's own parser does, but refuses a value nested
// deeper than kMaxJSONDepth as soon as it opens: a body of nothing but "["
// would otherwise become a tree many times its own size.
class DepthLimitedSax {
 public:
  explicit DepthLimitedSax(Value& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const Value::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Value::string_t& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(Value::string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }
  bool is_errored() const { return dom_.is_errored(); }
  bool tooDeep() const { return tooDeep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJSONDepth) return true;
    tooDeep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  size_t depth_ = 0;
  bool tooDeep_ = false;
};

common::Result<Value> parse(std::string_view text, bool strict) {
  std::string repaired;
  text = repairedForParsing(text, repaired);
  Value result;
  DepthLimitedSax sax(result);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                          strict);
  } catch (const std::exception& e) {
    return common::InvalidArgument(std::string("invalid JSON: ") + e.what());
  }
  if (sax.tooDeep()) {
    return common::InvalidArgument("invalid JSON: nested deeper than " +
                                   std::to_string(kMaxJSONDepth));
  }
  if (!ok || result.is_discarded()) {
    return common::InvalidArgument("invalid JSON");
  }
  return result;
}

}  // namespace

std::string_view repairedForParsing(std::string_view text, std::string& storage) {
  // Invalid bytes inside strings read as U+FFFD rather than failing the whole value.
  if (!common::isValidUTF8(text)) {
    storage = common::toValidUTF8(text);
    text = storage;
  }
  if (std::optional<std::string> replaced = replaceLoneSurrogates(text)) {
    storage = std::move(*replaced);
    text = storage;
  }
  return text;
}

common::Result<Value> parseFirst(std::string_view body) { return parse(body, false); }

common::Result<Value> parseDocument(std::string_view text) { return parse(text, true); }

const Value* findMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  const Value* folded = nullptr;
  for (const auto& [key, item] : object.items()) {
    if (common::equalFoldASCII(key, name)) folded = &item;
  }
  return folded;
}

}  // namespace kesto::base::json
