// A plain HTTP/1.1 server: one thread per connection, a time limit on reading
// a request's header and on a write that moves no byte, no limit on how long
// an answer may stream, a bound on the connections it holds, and a graceful
// shutdown that waits a bounded time for running requests. It knows nothing
// of routes; it hands every request to one handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "http/request.h"

namespace kesto::http {

using Handler = std::function<void(Request&, ResponseWriter&)>;

struct HttpServerOptions {
  std::chrono::milliseconds headerTimeout{5000};
  // A client that stops reading counts as gone once a write has moved no
  // byte for this long, so it never holds the work behind the answer; one
  // that reads slowly but steadily is never cut.
  std::chrono::milliseconds writeTimeout{30000};
  std::chrono::milliseconds shutdownTimeout{5000};
  size_t maxHeaderBytes = (1 << 20) + 4096;
  // Connections held at once, lowered further to what the descriptor limit
  // leaves room for. A connection beyond it closes the one that has waited
  // longest for a request, or is refused when every one is busy.
  size_t maxConnections = 1024;
  // A request whose body has sent nothing for this long counts as waiting
  // too: when the connections are all taken, it may be closed for a new one.
  std::chrono::milliseconds bodyStallTimeout{5000};
};

class HttpServer {
 public:
  explicit HttpServer(Handler handler, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds "host:port" (SO_REUSEADDR) and starts listening.
  common::Status listen(const std::string& address);
  // The bound port, after listen.
  int port() const;
  // Whether the bound address is a loopback one, after listen.
  bool loopback() const;

  // Accepts connections until shutdown; returns no error after a shutdown. A
  // failed accept (no descriptors left, say) waits a little, longer each time
  // it fails again, and serving goes on.
  common::Status serve();

  // Stops accepting, closes idle connections and waits for the running
  // requests; a time-out error when some still ran after shutdownTimeout.
  common::Status shutdown();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace kesto::http
