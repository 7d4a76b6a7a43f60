// How every handler answers: JSON through one writer, failures as the error body.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json_record_reader.h"
#include "common/json_writer.h"
#include "http/request.h"

namespace kesto::server {

// Body limit of requests whose handler names none.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

// Answers `status` with already encoded JSON (one line feed at its end).
void writeEncodedJSON(http::ResponseWriter& w, int status, std::string_view encoded);
// The same, with the encoded answer given in pieces that are sent as they lie.
void writeEncodedJSON(http::ResponseWriter& w, int status,
                      std::span<const std::string_view> pieces);

template <typename T>
void writeJSON(http::ResponseWriter& w, int status, const T& value) {
  writeEncodedJSON(w, status, common::json::encodeLine(value));
}

// {"error": text}
void writeError(http::ResponseWriter& w, int status, std::string_view text);

// {"ok": value}
void writeOK(http::ResponseWriter& w, bool value = true);

// Reads the request body's first JSON value, an object, into `out`, within
// `limit` bytes, as the body comes and with no tree in between: what reading
// costs is the values kept, not the body, and a value of the wrong kind ends
// the parse at once (the rest of the body is still received).
template <typename T>
common::Status readJSONBody(http::Request& r, T& out, size_t limit = kDefaultBodyLimit,
                            base::json::NullBody null = base::json::NullBody::kLeavesRecord) {
  return r.readBodyPieces(limit, [&](const http::Request::BodyPieceReader& read) {
    return base::json::readRecordPieces(read, out, null);
  });
}

}  // namespace kesto::server
