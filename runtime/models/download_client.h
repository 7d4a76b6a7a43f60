// The HTTPS client that fetches model files: one GET at a time per call, any
// number of calls at once. It follows redirects itself (at most 10 in a row,
// resending the request's headers, choosing the proxy anew for each hop), takes
// the body byte for byte as the repository sent it, trusts the system's CA
// store plus SSL_CERT_FILE and SSL_CERT_DIR, and gives up on a peer that sends
// nothing for too long, so that a stalled connection cannot hold a pull forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "models/proxy.h"

namespace kesto::models {

struct ClientOptions {
  // TCP connect and TLS handshake together (15 s of it for the handshake).
  std::chrono::milliseconds connectTimeout{45000};
  // From sending the request to the end of the answer's head.
  std::chrono::milliseconds headTimeout{30000};
  // Longest silence inside a body before the transfer fails.
  std::chrono::milliseconds stallTimeout{30000};
  int maxRedirects = 10;
  ProxyConfig proxy;
  std::string extraCAFile;  // SSL_CERT_FILE: trusted on top of the system's store
  std::string extraCADir;   // SSL_CERT_DIR
};

struct ResponseHead {
  long code = 0;
  std::string status;  // the code, a blank and the reason: "206 Partial Content"
  bool hasContentRange = false;
  std::string contentRange;
  int64_t contentLength = -1;  // -1 when the answer does not state it
};

struct ResponseHandlers {
  // Once, for the answer that ends the redirects. An error ends the transfer
  // and is the call's result.
  std::function<common::Status(const ResponseHead&)> onHead;
  // Each piece of the body as it arrives (at most 512 KiB). False: no more
  // bytes are wanted, and the transfer ends without an error.
  std::function<common::Result<bool>(std::string_view bytes)> onBody;
};

class DownloadClient {
 public:
  explicit DownloadClient(ClientOptions options);
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  // GETs `url` with the download headers and `range` as the Range header
  // (none when empty). A stop ends the call at once with a kCancelled error;
  // a failure to connect, a stall or a broken body is a kTransport error.
  common::Status get(std::stop_token stop, const std::string& url, const std::string& range,
                     const ResponseHandlers& handlers);

 private:
  struct Shared;
  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace kesto::models
