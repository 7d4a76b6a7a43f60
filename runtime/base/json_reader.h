// Reading JSON into a tree of values, by nlohmann's parser. Records are bound
// straight from the text instead (base/json_record_reader.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kesto::base::json {

using Value = nlohmann::json;

// Objects and arrays nested deeper than this are refused while parsing.
inline constexpr size_t kMaxJSONDepth = 512;

// The first JSON value of a request body; whatever follows it is ignored.
common::Result<Value> parseFirst(std::string_view body);

// A stored file, which must hold exactly one value (white space around it is fine).
common::Result<Value> parseDocument(std::string_view text);

// `text` as the parser may read it: invalid UTF-8 and lone surrogate escapes
// ("\ud83d") read as U+FFFD. `storage` holds the repaired copy when one was needed.
std::string_view repairedForParsing(std::string_view text, std::string& storage);

// The member of `object` for field `name`: an exact key first, else one that
// equals it ignoring ASCII case. Null when missing or when `object` is not an object.
const Value* findMember(const Value& object, std::string_view name);

}  // namespace kesto::base::json
