// Test helpers: a raw-socket HTTP client that shows the exact bytes an answer
// carries.
#pragma once

#include <chrono>
#include <string>

namespace kesto::http::testing {

struct RawResponse {
  std::string head;  // status line and headers, without the Date header
  std::string body;  // decoded from chunks when chunked
  int status = 0;
  bool closed = false;  // the server closed the connection after it
};

class RawClient {
 public:
  // A `receiveBuffer` above 0 caps the socket's receive buffer, so that what
  // the client has not read yet soon holds the server's writes back.
  explicit RawClient(int port, int receiveBuffer = 0);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send(const std::string& bytes);
  // Reads one whole answer; `head` alone for a HEAD request.
  RawResponse read(bool head = false);
  // Reads until the server closes; true when it did within `limit`.
  bool waitClosed(std::chrono::milliseconds limit);
  // Reads until what was read holds `text`, and hands all of it over.
  std::string readUntil(const std::string& text, std::chrono::milliseconds limit);
  // Reads whatever arrives within `limit`.
  std::string readSome(std::chrono::milliseconds limit);
  void close();

 private:
  bool fill(std::chrono::milliseconds limit);
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

// One request on a fresh connection.
RawResponse exchange(int port, const std::string& request, bool head = false);

// "GET /path HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n" + body, with a
// Content-Length when a body is given.
std::string request(const std::string& method, const std::string& path,
                    const std::string& extraHeaders = "", const std::string& body = "",
                    bool withBody = false);

}  // namespace kesto::http::testing
