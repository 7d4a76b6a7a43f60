/*
 * Serves one accepted TCP connection as a sequence of HTTP/1.1 requests on that connection's own
 * thread. run() reads each header with a Beast parser under the header timeout, wraps it in an
 * IncomingRequest, calls the shared handler with a Response, and keeps the connection only while
 * keep-alive holds, the body was consumed and no shutdown has begun. Every socket operation goes
 * through runOp, which drives the connection's io_context until that one operation ends, so the
 * code reads as blocking. The idle_ flag, guarded by mu_, lets closeIfIdle from the shutdown
 * thread close only a connection that is waiting between requests.
 */
#include "server/http_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "base/log.h"
#include "base/utf8.h"
#include "server/http_response.h"

namespace kesto::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// A string body that reserves nothing up front: a request may announce any
// length, and only the handler's limit decides how much is read.
struct LazyStringBody {
  using value_type = std::string;
  // Beast's body reader interface: each piece of the body the parser hands over is appended to the
  // message's string as it arrives.
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    // The announced length is ignored here, so a large Content-Length reserves no memory before
    // readBody checks it against the handler's limit.
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      // All bytes are reported as consumed, so the parser never hands the same bytes over again.
      const std::size_t n = asio::buffer_size(buffers);
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
           ++it) {
        body_.append(static_cast<const char*>((*it).data()), (*it).size());
      }
      return n;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestParser = http::request_parser<LazyStringBody>;

// Watches the socket for the client's hang-up while a handler runs.
class HangupWatch {
 public:
  // The eventfd exists only so the destructor can wake the poll below when the client never hangs
  // up.
  explicit HangupWatch(int fd) : wake_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this, fd] {
      // POLLRDHUP reports the peer's half-close; the second entry becomes readable when the
      // destructor writes to the eventfd.
      pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_, POLLIN, 0}};
      // poll is retried only on EINTR; after any other return the thread ends, so it reports at
      // most one hang-up.
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      // Only socket events request the stop; a wake-up from the destructor leaves the token
      // unrequested.
      if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) gone_.request_stop();
    });
  }
  // The write must come before join: without it, join would block for as long as the client stays
  // connected.
  ~HangupWatch() {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
    thread_.join();
    ::close(wake_);
  }
  std::stop_token token() const { return gone_.get_token(); }

 private:
  int wake_;
  std::stop_source gone_;
  std::thread thread_;
};

// Copies the method, path and headers out of the parsed header when it is built. The body is read
// later through the connection's buffer and parser, which it holds by reference, so both must
// outlive the request.
class IncomingRequest final : public Request {
 public:
  IncomingRequest(Connection& conn, beast::flat_buffer& buffer, RequestParser& parser)
      : conn_(conn), buffer_(buffer), parser_(parser) {
    const auto& msg = parser.get();
    method_ = std::string(msg.method_string());
    std::string_view target = msg.target();
    // An absolute-form target carries the scheme and host before the path.
    if (const size_t scheme = target.find("://");
        scheme != std::string_view::npos && target.front() != '/') {
      const size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    // The query is dropped and nothing is percent-decoded: "/a%2Fb?q=1" becomes "/a%2Fb".
    rawPath_ = std::string(target.substr(0, target.find('?')));
    for (const auto& field : msg) {
      // Fields are added in the order received, and a repeated field is added once for each
      // occurrence.
      headers_.add(std::string(field.name_string()), std::string(field.value()));
    }
    // A body is expected only for chunked transfer or a positive Content-Length; a length of 0, or
    // neither, means there is nothing to read.
    hasBody_ = msg.chunked() || (msg.has_content_length() && parser.content_length() &&
                                 *parser.content_length() > 0);
  }

  const std::string& method() const override { return method_; }
  const std::string& rawPath() const override { return rawPath_; }
  const Headers& headers() const override { return headers_; }

  base::Result<std::string_view> readBody(size_t limit) override {
    // Once read, the cached body is returned on every later call, whatever limit that call passes.
    if (body_) return std::string_view(*body_);
    if (!hasBody_) {
      body_ = std::string();
      return std::string_view(*body_);
    }
    const auto tooLarge =
        base::Error(base::ErrorKind::kInvalidArgument, "http: request body too large");
    const auto length = parser_.content_length();
    // The announced length is checked before any byte is read or 100 Continue is sent, so an
    // oversized body is refused unread; bodyDone_ stays false, which later closes the connection.
    if (length && *length > limit) return tooLarge;
    // 100 Continue is sent only once the length has passed the check, so the client sends its body
    // only when it will be read.
    if (base::equalFoldASCII(headers_.get("Expect"), "100-continue")) {
      if (base::Status s = conn_.writeAll("HTTP/1.1 100 Continue\r\n\r\n"); !s) return s.error();
    }
    // The parser's limit also catches chunked bodies, whose size is known only as the chunks
    // arrive.
    parser_.body_limit(limit);
    conn_.stream().expires_never();
    // The same parser continues past its header, so this read takes only the body.
    const auto ec = conn_.runOp([&](auto handler) {
      http::async_read(conn_.stream(), buffer_, parser_, std::move(handler));
    });
    // Exceeding the limit while reading yields the same error as an oversized announced length.
    if (ec == http::error::body_limit) return tooLarge;
    if (ec) return base::Error(base::ErrorKind::kTransport, "read request body: " + ec.message());
    body_ = std::move(parser_.get().body());
    bodyDone_ = true;
    return std::string_view(*body_);
  }

  // The watch thread starts only on the first call and lives until the request object is destroyed
  // at the end of its loop iteration.
  std::stop_token clientGone() override {
    if (!watch_) watch_.emplace(conn_.stream().socket().native_handle());
    return watch_->token();
  }

  // Whether the connection can carry another request after this one.
  bool bodyConsumed() const { return !hasBody_ || bodyDone_; }

 private:
  Connection& conn_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::string method_;
  std::string rawPath_;
  Headers headers_;
  bool hasBody_ = false;
  bool bodyDone_ = false;
  std::optional<std::string> body_;
  std::optional<HangupWatch> watch_;
};

// Both canned answers say "Connection: close" because run() breaks out of its loop right after
// writing either one.
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\n400 Bad Request";
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";

}  // namespace

Connection::Connection(std::shared_ptr<HttpServer::Shared> shared, asio::io_context& ioc,
                       asio::ip::tcp::socket socket)
    : shared_(std::move(shared)), ioc_(ioc), stream_(std::move(socket)) {}

// Checked and set under mu_, the lock closeIfIdle also takes; once shutdown has begun, the loop in
// run() ends.
bool Connection::enterIdle() {
  std::lock_guard lock(mu_);
  if (shared_->shuttingDown) return false;
  idle_ = true;
  return true;
}

void Connection::leaveIdle() {
  std::lock_guard lock(mu_);
  idle_ = false;
}

// Posted so that only the thread running ioc_ touches the socket; the task runs when run() next
// drives the context through runOp. A connection busy in a handler is left alone and ends after
// its answer, because shuttingDown turns keep-alive off.
void Connection::closeIfIdle() {
  // Runs inside this connection's own io_context, on its thread.
  asio::post(ioc_, [this] {
    std::lock_guard lock(mu_);
    if (idle_) {
      beast::error_code ignored;
      stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      // Shutdown plus cancel ends a pending idle wait or header read with an error, and run()
      // leaves its loop.
      stream_.cancel();
    }
  });
}

base::Status Connection::writeAll(std::string_view data) {
  // After one failed write, every later write fails at once without touching the socket.
  if (broken_) return base::Error(base::ErrorKind::kTransport, "write: connection closed");
  // The tcp_stream expiry makes a write that stalls past writeTimeout fail, which marks the
  // connection broken.
  stream_.expires_after(shared_->options.writeTimeout);
  const auto ec = runOp([&](auto handler) {
    asio::async_write(stream_, asio::buffer(data.data(), data.size()), std::move(handler));
  });
  stream_.expires_never();
  if (ec) {
    broken_ = true;
    return base::Error(base::ErrorKind::kTransport, "write: " + ec.message());
  }
  return base::Ok();
}

void Connection::run() {
  beast::flat_buffer buffer;
  bool first = true;
  while (enterIdle()) {
    // An idle keep-alive connection has no time limit; the header's limit
    // starts with the first byte of the next request.
    if (!first && buffer.size() == 0) {
      // The wait is skipped when pipelined bytes are already buffered, so their header read starts
      // at once; the adapter passes 0 as the byte count that runOp's handler expects.
      const auto ec = runOp([&](auto handler) {
        stream_.socket().async_wait(
            asio::ip::tcp::socket::wait_read,
            [h = std::move(handler)](beast::error_code e) mutable { h(e, 0); });
      });
      // Any error ends the loop, including the cancel from closeIfIdle and the client closing an
      // idle connection.
      if (ec) break;
    }
    first = false;
    RequestParser parser;
    // A header larger than maxHeaderBytes fails with header_limit and is answered with 431.
    parser.header_limit(static_cast<std::uint32_t>(shared_->options.maxHeaderBytes));
    // The handler sets the real limit when it reads the body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The first request's timer starts at accept, since there is no idle wait before it.
    stream_.expires_after(shared_->options.headerTimeout);
    const auto ec = runOp([&](auto handler) {
      http::async_read_header(
          stream_, buffer, parser,
          [this, h = std::move(handler)](beast::error_code e, std::size_t n) mutable {
            // Leaving idle inside the completion means that, once a header has arrived,
            // closeIfIdle no longer closes this connection.
            leaveIdle();
            h(e, n);
          });
    });
    stream_.expires_never();
    if (ec) {
      // Only parse errors in Beast's HTTP category get a 400; a client that closed before or
      // during its header gets no answer, and a timeout or socket error closes silently.
      if (ec == http::error::header_limit) {
        (void)writeAll(kHeaderTooLarge);
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        (void)writeAll(kBadRequest);
      }
      break;
    }

    IncomingRequest request(*this, buffer, parser);
    // The target must begin with '/' or be exactly "*"; "GET x HTTP/1.1" is answered with 400.
    if (request.rawPath().empty() || (request.rawPath()[0] != '/' && request.rawPath() != "*")) {
      (void)writeAll(kBadRequest);
      break;
    }
    const bool head = request.method() == "HEAD";
    // For HEAD the Response is told so, and no body is sent.
    Response response(*this, head);
    bool keepAlive = parser.get().keep_alive();
    // An exception from the handler is logged and drops the connection without finishing the
    // response.
    try {
      shared_->handler(request, response);
    } catch (const std::exception& e) {
      base::logLine(std::string("http: panic serving request: ") + e.what());
      break;
    } catch (...) {
      base::logLine("http: panic serving request");
      break;
    }
    // Unread body bytes would otherwise be parsed as the next request, so an unconsumed body ends
    // the connection.
    keepAlive = keepAlive && request.bodyConsumed() && !shared_->shuttingDown;
    // A false result from finish also ends the loop.
    if (!response.finish(keepAlive) || !keepAlive) break;
  }
  beast::error_code ignored;
  // Shutting down the send side first sends the FIN after any data already written.
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

}  // namespace kesto::server
