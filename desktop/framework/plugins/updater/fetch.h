// HTTPS GETs for the updater: TLS only, the system's trust store (plus
// SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL programs honour them), at most
// ten redirects.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace framework::updater {

struct TrustOptions {
  std::string extraCAFile;  // trusted on top of the system's store; empty: none
  std::string extraCADir;   // colon-separated folders
  static TrustOptions fromEnvironment();
};

struct TextResponse {
  long status = 0;
  std::string body;
};

// The whole answer of a small GET (at most 1 MiB of body).
common::Result<TextResponse> fetchText(const std::string& url, const TrustOptions& trust);

struct StreamHandlers {
  // Once the head of a 200 answer has arrived, before any of its body: the
  // announced length, when there is one. An error stops the download.
  std::function<common::Status(std::optional<std::uint64_t> contentLength)> onStart;
  // Each received piece; an error stops the download.
  std::function<common::Status(std::string_view piece)> onPiece;
};

// Streams the body of a 200 answer; any other status, a connection lost
// before the announced length arrived, or a refused start or piece is an
// error (the handler's own).
common::Status fetchStream(const std::string& url, const TrustOptions& trust,
                           const StreamHandlers& handlers);

}  // namespace framework::updater
