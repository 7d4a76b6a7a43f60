/*
 * Writes JSON answers: sets the content type, sends the status, then writes the encoded pieces.
 * writeError and writeOK build small bodies and go through writeJSON to the same path.
 */
#include "server/respond.h"

#include "base/log.h"

namespace kesto::server {

void writeEncodedJSON(http::ResponseWriter& w, int status, std::string_view encoded) {
  // The single view becomes a one-element span, so both forms share one write path.
  writeEncodedJSON(w, status, {&encoded, 1});
}

void writeEncodedJSON(http::ResponseWriter& w, int status,
                      std::span<const std::string_view> pieces) {
  // The header must be set before writeHeader sends the status.
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  // The status is already out; a client that left only costs a log line.
  if (common::Status s = w.writePieces(pieces); !s) {
    base::logLine("[runtime] encode_error " + s.error().message());
  }
}

void writeError(http::ResponseWriter& w, int status, std::string_view text) {
  writeJSON(w, status, common::json::MapObject().set("error", std::string(text)));
}

void writeOK(http::ResponseWriter& w, bool value) {
  writeJSON(w, 200, common::json::MapObject().set("ok", value));
}

}  // namespace kesto::server
