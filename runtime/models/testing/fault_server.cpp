/*
 * Runs a loopback TLS server whose accept thread starts one thread per connection. Each connection
 * thread completes the TLS handshake, reads up to the blank line that ends the request head, and
 * parses the request line and headers. It then records the request and passes it, with a
 * FaultConn, to whatever handler is set at that moment. FaultConn writes through the connection's
 * SSL object and can hold the socket idle, both watching the server's shared stopping flag.
 * serveFile is a ready-made handler body that answers one byte range from memory and bends the
 * answer by ServeOptions.
 */
#include "models/testing/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace kesto::models::testing {

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 0x7f from reaching tolower
// as negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces and tabs from the front, and spaces, tabs and a stray carriage return from the
// back, so " bytes=0-9\r" becomes "bytes=0-9".
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Splits the request line at its first two spaces into method and target. Each later
// CRLF-separated line with a colon becomes a lower-cased name and a trimmed value. Lines without a
// colon are skipped, and a repeated name keeps its first value because map emplace does not
// overwrite.
bool parseRequestHead(const std::string& head, FaultRequest& req) {
  size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const size_t sp1 = first.find(' ');
  const size_t sp2 = first.find(' ', sp1 + 1);
  // A request line without two spaces, such as "GET /", rejects the whole head.
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    // The head passed in stops before its final CRLF, so the last header line has no terminator
    // and runs to the end.
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    req.headers.emplace(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace

// Writes in pieces of at most 1 << 20 bytes, which also keeps each length within int. After each
// write the view drops the bytes reported written, and any non-positive return stops with false.
bool FaultConn::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n =
        SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Polls the socket every 20 ms and rechecks the server's stopping flag between polls, so the
// server's destructor can end a stall. Any readiness on the socket ends it at once.
void FaultConn::stall() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, 20);
    if (r > 0) {
      char c;
      // The client closed (or sent something we do not wait for).
      if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
      if (p.revents & (POLLHUP | POLLERR)) return;
      return;
    }
  }
}

// With status set, only a header-only answer with that status is sent. Otherwise a "bytes=" Range
// header picks the first and last byte, with the end clamped to the file's last byte. For a
// 100-byte file, "bytes=90-200" gives bytes 90..99, a 206 with Content-Length 10, and
// Content-Range "bytes 90-99/100".
void serveFile(FaultConn& conn, const FaultRequest& req, std::string_view data,
               const ServeOptions& o) {
  if (o.status != 0) {
    conn.send("HTTP/1.1 " + std::to_string(o.status) + " Scripted\r\nContent-Length: 0\r\n" +
              o.extraHeaders + "Connection: close\r\n\r\n");
    return;
  }
  const int64_t size = static_cast<int64_t>(data.size());
  int64_t first = 0, last = size - 1;
  bool ranged = false;
  const std::string range = req.header("range");
  if (!o.ignoreRange && range.starts_with("bytes=")) {
    const std::string spec = range.substr(6);
    const size_t dash = spec.find('-');
    first = std::stoll(spec.substr(0, dash));
    const std::string tail = spec.substr(dash + 1);
    if (!tail.empty()) last = std::min<int64_t>(std::stoll(tail), size - 1);
    ranged = true;
    if (first >= size) {
      conn.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                std::to_string(size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  std::string head = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  const int64_t length = last - first + 1;
  // overrun is added to the declared length and later sent as that many '!' bytes, so a client
  // reading the declared length gets noise past the file's bytes.
  head += "Content-Length: " + std::to_string(length + o.overrun) + "\r\n";
  if (ranged && !o.omitContentRange) {
    head += "Content-Range: " +
            (o.contentRange.empty() ? "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size)
                                    : o.contentRange) +
            "\r\n";
  }
  head += o.extraHeaders + "Connection: close\r\n\r\n";
  if (!conn.send(head)) return;
  std::string_view body = data.substr(static_cast<size_t>(first), static_cast<size_t>(length));
  // stopAfter cuts the body short while the header still declares the full length; the connection
  // closes when serve returns, so the client sees an early end.
  if (o.stopAfter >= 0 && o.stopAfter < length)
    body = body.substr(0, static_cast<size_t>(o.stopAfter));
  // Noise follows only when the body write succeeded.
  if (!conn.send(body) || o.overrun <= 0) return;
  conn.send(std::string(static_cast<size_t>(o.overrun), '!'));
}

FaultServer::FaultServer(const std::string& certFile, const std::string& keyFile) {
  // Clients hang up in the middle of answers on purpose; a write then must
  // fail, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("fault server: cannot load " + certFile);
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fault server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// stopping_ is set before the listener is shut down, so the failing accept4 ends the loop instead
// of retrying. Once the accept thread is joined no connection thread can be added. Shutting down
// the recorded sockets then unblocks their reads and stalls, so the joins below finish.
FaultServer::~FaultServer() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // No new thread starts once the accept loop ended.
  for (std::thread& t : threads_) t.join();
  ::close(listenFd_);
  SSL_CTX_free(ctx_);
}

// A new handler applies only to requests whose head is parsed afterwards, since serve copies
// handler_ under the lock before calling it.
void FaultServer::setHandler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::string FaultServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FaultRequest> FaultServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Builds from a snapshot taken by requests(), so the lock is not held while the list is built.
std::vector<std::string> FaultServer::ranges() const {
  std::vector<std::string> out;
  for (const FaultRequest& r : requests()) out.push_back(r.header("range"));
  return out;
}

void FaultServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

// An accept error while running is retried. Each descriptor is put in fds_ before its thread
// starts, so the destructor can always reach it.
void FaultServer::acceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    fds_.insert(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// A failed handshake goes straight to cleanup. The head is read in 4 KiB chunks until the blank
// line appears, and bytes after it are not read. A closed or failing read leaves the request
// unrecorded. A parsed request is recorded before the handler runs, even when no handler is set.
void FaultServer::serve(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string buf;
    char chunk[4096];
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    FaultRequest req;
    if (end != std::string::npos && parseRequestHead(buf.substr(0, end), req)) {
      Handler handler;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        handler = handler_;
      }
      FaultConn conn(ssl, fd, stopping_);
      if (handler) handler(req, conn);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  {
    // The descriptor leaves fds_ before it is closed, so the destructor never shuts down a number
    // the system has already handed out again.
    std::lock_guard lock(mu_);
    fds_.erase(fd);
  }
  ::close(fd);
}

}  // namespace kesto::models::testing
