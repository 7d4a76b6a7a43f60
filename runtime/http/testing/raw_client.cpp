/*
 * Connects to a loopback port over plain TCP, writes request bytes unchanged and parses answers by
 * hand, so tests see exactly what the server sent. Every read goes through fill, which waits once
 * with poll and appends one recv to buffer_. read, readUntil, readSome and waitClosed then take
 * from buffer_, so bytes that arrive past one answer stay there for the next call. eof_ latches
 * once recv reports a close or an error, and from then on fill always returns false.
 */
#include "http/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kesto::http::testing {

// Up to 200 tries, 10 ms apart (about two seconds). Each try opens a new socket, because after a
// failed connect the socket's state is unspecified.
RawClient::RawClient(int port, int receiveBuffer) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The server may still be coming up.
  for (int i = 0; i < 200; ++i) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Before connecting: the window offered to the server follows from it.
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
    ::close(fd_);
    ::usleep(10000);
  }
  // After the last try, fd_ still holds a descriptor that is already closed. Resetting it keeps
  // close() from closing that number again and makes connected() report false.
  fd_ = -1;
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  // Idempotent: a second call, or the destructor after an explicit close, does nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of SIGPIPE. A short
    // write loops for the rest, while an error or zero just stops, so a test sees a failed send
    // only in the answer.
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Returns false both on timeout (eof_ untouched) and on close or error (eof_ set). At most 64 KiB
// is taken per call.
bool RawClient::fill(std::chrono::milliseconds limit) {
  if (eof_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

std::string RawClient::readSome(std::chrono::milliseconds limit) {
  // The result is any bytes left over from earlier reads plus at most one recv.
  fill(limit);
  std::string out;
  out.swap(buffer_);
  return out;
}

// The time left is recomputed each round so the total wait stays within `limit`. For example, with
// 500 ms of which 300 have passed, fill gets 200. All of buffer_ is handed over even when `text`
// never came or more followed it.
std::string RawClient::readUntil(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (buffer_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) break;
  }
  std::string out;
  out.swap(buffer_);
  return out;
}

bool RawClient::waitClosed(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Data read here stays in buffer_. A client already at end of file returns true at once.
    fill(left);
  }
  return true;
}

RawResponse RawClient::read(bool head) {
  // Generous: sanitizer builds take their time over large bodies.
  constexpr auto kWait = std::chrono::seconds(120);
  RawResponse r;
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(kWait)) {
      r.closed = true;
      return r;
    }
  }
  // rawHead keeps the CRLF of the last header line (end + 2) so every line below ends in one; the
  // erase also drops the blank line (end + 4).
  std::string rawHead = buffer_.substr(0, end + 2);
  buffer_.erase(0, end + 4);
  // 1xx answers come before the real one.
  if (rawHead.rfind("HTTP/1.1 1", 0) == 0) return read(head);
  size_t contentLength = std::string::npos;
  bool chunked = false;
  size_t pos = 0;
  while (pos < rawHead.size()) {
    const size_t eol = rawHead.find("\r\n", pos);
    std::string line = rawHead.substr(pos, eol - pos);
    pos = eol + 2;
    // Dropping Date lets tests compare heads across runs. Header names match only with this exact
    // spelling and case.
    if (line.rfind("Date: ", 0) == 0) continue;
    if (line.rfind("Content-Length: ", 0) == 0) contentLength = std::stoul(line.substr(16));
    if (line == "Transfer-Encoding: chunked") chunked = true;
    if (line == "Connection: close") r.closed = true;
    r.head += line + "\r\n";
  }
  // Characters 9 to 11 of the status line: "HTTP/1.1 200 OK" gives 200.
  r.status = std::stoi(r.head.substr(9, 3));
  // These answers carry no body even when they declare a Content-Length.
  if (head || r.status == 204 || r.status == 304) return r;
  if (chunked) {
    for (;;) {
      size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        // A connection ending mid-chunk returns the body decoded so far.
        if (!fill(kWait)) return r;
      }
      // Hex size line: "1a\r\n" gives 26, so the loop waits for 4 + 26 + 2 bytes. The zero chunk
      // consumes "0\r\n\r\n" and ends the body.
      const size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
      while (buffer_.size() < eol + 2 + size + 2) {
        if (!fill(kWait)) return r;
      }
      r.body += buffer_.substr(eol + 2, size);
      buffer_.erase(0, eol + 2 + size + 2);
      if (size == 0) return r;
    }
  }
  if (contentLength != std::string::npos) {
    while (buffer_.size() < contentLength) {
      if (!fill(kWait)) break;
    }
    // A short body (the server closed early) becomes whatever did arrive.
    r.body = buffer_.substr(0, contentLength);
    buffer_.erase(0, r.body.size());
    return r;
  }
  // With neither a length nor chunking, the body runs to the close, which is why closed is set.
  while (fill(kWait)) {
  }
  r.body = buffer_;
  buffer_.clear();
  r.closed = true;
  return r;
}

RawResponse exchange(int port, const std::string& req, bool head) {
  // The client's destructor closes the socket when the answer has been read.
  RawClient client(port);
  client.send(req);
  return client.read(head);
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& extraHeaders, const std::string& body, bool withBody) {
  std::string out = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
  // withBody forces "Content-Length: 0" for an empty body. extraHeaders must end each of its lines
  // with CRLF.
  if (withBody || !body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n" + body;
  return out;
}

}  // namespace kesto::http::testing
