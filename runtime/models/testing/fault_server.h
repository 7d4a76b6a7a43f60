// A small scriptable HTTPS server on loopback for the faults that a conformant
// file server will not produce: each request goes to a handler that writes
// whatever bytes it likes, closes early or stalls. Every request is recorded.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kesto::models::testing {

struct FaultRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FaultConn {
 public:
  FaultConn(SSL* ssl, int fd, const std::atomic<bool>& stopping)
      : ssl_(ssl), fd_(fd), stopping_(stopping) {}
  // Sends bytes; false once the peer is gone.
  bool send(std::string_view bytes);
  // Holds the connection open without sending, until the client leaves or
  // the server stops.
  void stall();

 private:
  SSL* ssl_;
  int fd_;
  const std::atomic<bool>& stopping_;
};

// Answers `data` as a file, honouring one "bytes=a-b" or "bytes=a-" range the
// way a conformant server does. The options make it misbehave.
struct ServeOptions {
  bool ignoreRange = false;  // always 200 with the whole file
  int status = 0;            // answer with this status and an empty body instead
  bool omitContentRange = false;
  std::string contentRange;  // sent in place of the right one when set
  int64_t stopAfter = -1;    // close after this many body bytes
  int64_t overrun = 0;       // bytes of noise after the answer's own, in its Content-Length
  std::string extraHeaders;  // whole lines, each ending "\r\n"
};
void serveFile(FaultConn& conn, const FaultRequest& req, std::string_view data,
               const ServeOptions& options = ServeOptions());

class FaultServer {
 public:
  using Handler = std::function<void(const FaultRequest&, FaultConn&)>;

  // Serves TLS with the given certificate chain and key on 127.0.0.1.
  FaultServer(const std::string& certFile, const std::string& keyFile);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  void setHandler(Handler handler);
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;
  std::vector<FaultRequest> requests() const;
  // The Range headers of the requests so far, in order ("" for none).
  std::vector<std::string> ranges() const;
  void clearRequests();

 private:
  void acceptLoop();
  void serve(int fd);

  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards handler_, requests_, fds_ and threads_
  Handler handler_;
  std::vector<FaultRequest> requests_;
  std::set<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace kesto::models::testing
