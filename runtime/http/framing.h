// Whether this server can tell where a request's body ends. A body whose end
// two peers could read differently lets a client slip a second request past
// the one that carries it, so every doubtful framing is refused.
#pragma once

#include <string_view>
#include <vector>

namespace kesto::http {

struct RequestFraming {
  bool http10 = false;  // the request line says HTTP/1.0
  // The values of every Transfer-Encoding field, in order.
  std::vector<std::string_view> transferEncodings;
  bool hasContentLength = false;
};

// 0 when the request can be read; else the status to answer before closing:
// 400 when its length cannot be known for sure (a last coding other than
// chunked, chunked twice, Transfer-Encoding beside Content-Length or in an
// HTTP/1.0 request), 501 when a coding this server does not decode comes
// before the final chunked.
int framingRefusal(const RequestFraming& framing);

}  // namespace kesto::http
