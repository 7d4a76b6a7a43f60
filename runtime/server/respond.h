// How every handler answers: JSON through one writer, failures as the error body.
#pragma once

#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "http/request.h"

namespace kesto::server {

// Body limit of requests whose handler names none.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

// Answers `status` with already encoded JSON (one line feed at its end).
void writeEncodedJSON(http::ResponseWriter& w, int status, std::string_view encoded);

template <typename T>
void writeJSON(http::ResponseWriter& w, int status, const T& value) {
  writeEncodedJSON(w, status, base::json::encodeLine(value));
}

// {"error": text}
void writeError(http::ResponseWriter& w, int status, std::string_view text);

// {"ok": value}
void writeOK(http::ResponseWriter& w, bool value = true);

// The request body's first JSON value, read within `limit` bytes.
base::Result<base::json::Value> readJSONBody(http::Request& r, size_t limit = kDefaultBodyLimit);

}  // namespace kesto::server
