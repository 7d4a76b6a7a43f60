// How every handler answers: JSON through one writer, failures as the error body.
#pragma once

#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "server/http_request.h"

namespace kesto::server {

// Body limit of requests whose handler names none.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

// Answers `status` with already encoded JSON (one line feed at its end).
void writeEncodedJSON(ResponseWriter& w, int status, std::string_view encoded);

template <typename T>
void writeJSON(ResponseWriter& w, int status, const T& value) {
  writeEncodedJSON(w, status, base::json::encodeLine(value));
}

// {"error": text}
void writeError(ResponseWriter& w, int status, std::string_view text);

// {"ok": value}
void writeOK(ResponseWriter& w, bool value = true);

// The request body's first JSON value, read within `limit` bytes.
base::Result<base::json::Value> readJSONBody(Request& r, size_t limit = kDefaultBodyLimit);

}  // namespace kesto::server
