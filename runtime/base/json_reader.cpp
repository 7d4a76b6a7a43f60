#include "base/json_reader.h"

#include <limits>

#include "base/utf8.h"

namespace kesto::base::json {
namespace {

const char* typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

Result<Value> parse(std::string_view text, bool strict) {
  // Invalid bytes inside strings read as U+FFFD rather than failing the whole value.
  std::string repaired;
  if (!isValidUTF8(text)) {
    repaired = toValidUTF8(text);
    text = repaired;
  }
  Value result;
  nlohmann::detail::json_sax_dom_parser<Value> sax(result, false);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                          strict);
  } catch (const std::exception& e) {
    return Error(ErrorKind::kInvalidArgument, std::string("invalid JSON: ") + e.what());
  }
  if (!ok || result.is_discarded()) {
    return Error(ErrorKind::kInvalidArgument, "invalid JSON");
  }
  return result;
}

}  // namespace

Result<Value> parseFirst(std::string_view body) { return parse(body, false); }

Result<Value> parseDocument(std::string_view text) { return parse(text, true); }

Error typeError(const Value& v, std::string_view wanted) {
  return Error(ErrorKind::kInvalidArgument, std::string("json: cannot unmarshal ") + typeName(v) +
                                                " into a value of type " + std::string(wanted));
}

const Value* findMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  const Value* folded = nullptr;
  for (const auto& [key, item] : object.items()) {
    if (equalFoldASCII(key, name)) folded = &item;
  }
  return folded;
}

Status expectObject(const Value& v) {
  if (v.is_object() || v.is_null()) return Ok();
  return typeError(v, "object");
}

Status decode(const Value& v, std::string& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return typeError(v, "string");
  out = v.get<std::string>();
  return Ok();
}

Status decode(const Value& v, bool& out) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return typeError(v, "bool");
  out = v.get<bool>();
  return Ok();
}

// Whole numbers only: 1.0 and 1e3 do not bind to an integer field.
Status decode(const Value& v, int64_t& out) {
  if (v.is_null()) return Ok();
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return typeError(v, "int64");
    }
    out = static_cast<int64_t>(n);
    return Ok();
  }
  if (!v.is_number_integer()) return typeError(v, "int64");
  out = v.get<int64_t>();
  return Ok();
}

Status decode(const Value& v, int& out) {
  int64_t n = out;
  if (Status s = decode(v, n); !s) return s;
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    return typeError(v, "int");
  }
  out = static_cast<int>(n);
  return Ok();
}

Status decode(const Value& v, uint64_t& out) {
  if (v.is_null()) return Ok();
  if (!v.is_number_unsigned()) return typeError(v, "uint64");
  out = v.get<uint64_t>();
  return Ok();
}

}  // namespace kesto::base::json
