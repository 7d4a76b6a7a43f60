// Reading JSON into records. Parsing is nlohmann's; binding follows the rules
// that clients and stored files were written against: a key matches a field
// exactly, else ignoring case; unknown keys are skipped; null leaves the field
// as it was (zero); a value of the wrong type fails the decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace kesto::base::json {

using Value = nlohmann::json;

// Objects and arrays nested deeper than this are refused while parsing.
inline constexpr size_t kMaxJSONDepth = 512;

// The first JSON value of a request body; whatever follows it is ignored.
Result<Value> parseFirst(std::string_view body);

// A stored file, which must hold exactly one value (white space around it is fine).
Result<Value> parseDocument(std::string_view text);

// `text` as the parser may read it: invalid UTF-8 and lone surrogate escapes
// ("\ud83d") read as U+FFFD. `storage` holds the repaired copy when one was needed.
std::string_view repairedForParsing(std::string_view text, std::string& storage);

// The member of `object` for field `name`: an exact key first, else one that
// equals it ignoring ASCII case. Null when missing or when `object` is not an object.
const Value* findMember(const Value& object, std::string_view name);

// "json: cannot unmarshal string into a value of type int".
Error typeError(const Value& v, std::string_view wanted);

Status decode(const Value& v, std::string& out);
Status decode(const Value& v, bool& out);
Status decode(const Value& v, int64_t& out);
Status decode(const Value& v, int& out);
Status decode(const Value& v, uint64_t& out);

template <typename T>
Status decode(const Value& v, std::vector<T>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return typeError(v, "array");
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (Status s = decode(v[i], items[i]); !s) return s;
  }
  out = std::move(items);
  return Ok();
}

template <typename T>
Status decode(const Value& v, std::map<std::string, T>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return typeError(v, "object");
  for (const auto& [key, item] : v.items()) {
    T value{};
    if (Status s = decode(item, value); !s) return s;
    out.insert_or_assign(key, std::move(value));
  }
  return Ok();
}

// Decodes the member for field `name` into `out`; a missing member or null
// leaves `out` unchanged. The error names the field.
template <typename T>
Status field(const Value& object, std::string_view name, T& out) {
  const Value* member = findMember(object, name);
  if (member == nullptr || member->is_null()) return Ok();
  Status s = decode(*member, out);
  if (!s) return s.error().wrap(std::string("field ") + std::string(name) + ": ");
  return s;
}

// Checks that a value may be bound to a record: an object, or null (nothing to bind).
Status expectObject(const Value& v);

}  // namespace kesto::base::json
