#include "http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/system/system_error.hpp>

#include "base/log.h"
#include "common/utf8.h"
#include "http/framing.h"
#include "http/response.h"

namespace kesto::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The body is read into whatever room its reader hands over, piece by piece:
// it is never held whole here, and nothing is reserved for the length a
// request announces.
using RequestParser = http::request_parser<http::buffer_body>;

// The connection as beast's synchronous reads want it, with one deadline for
// the whole read.
class SocketReader {
 public:
  SocketReader(Connection& conn, std::optional<Connection::Clock::time_point> deadline)
      : conn_(conn), deadline_(deadline) {}

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::mutable_buffer b = *it;
      if (b.size() > 0) return conn_.readSome(b.data(), b.size(), deadline_, ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  Connection& conn_;
  std::optional<Connection::Clock::time_point> deadline_;
};

// Milliseconds for poll until `deadline`; -1 for none.
int pollTimeout(std::optional<Connection::Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - Connection::Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max()));
}

// Waits for `events` on `fd`; false when the deadline passed first.
bool waitFor(int fd, short events, std::optional<Connection::Clock::time_point> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the next call reports the error
  }
}

// Watches the socket for the client's hang-up while a handler runs. Without a
// descriptor or a thread to spare it watches nothing: the answer then runs on
// as it would for a client that stays.
class HangupWatch {
 public:
  explicit HangupWatch(int fd) : wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (!wake_.valid()) return;
    try {
      thread_ = std::thread([this, fd] {
        pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_.get(), POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) gone_.request_stop();
      });
    } catch (const std::system_error&) {
    }
  }
  ~HangupWatch() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
      (void)ignored;
      thread_.join();
    }
  }
  HangupWatch(const HangupWatch&) = delete;
  HangupWatch& operator=(const HangupWatch&) = delete;
  std::stop_token token() const { return gone_.get_token(); }

 private:
  common::FileDescriptor wake_;
  std::stop_source gone_;
  std::thread thread_;
};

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
    rawPath_ = std::string(target.substr(0, target.find('?')));
    for (const auto& field : msg) {
      headers_.add(std::string(field.name_string()), std::string(field.value()));
    }
    hasBody_ = msg.chunked() || (msg.has_content_length() && parser.content_length() &&
                                 *parser.content_length() > 0);
  }

  const std::string& method() const override { return method_; }
  const std::string& rawPath() const override { return rawPath_; }
  const Headers& headers() const override { return headers_; }

  common::Status readBodyPieces(size_t limit, const BodyConsumer& consume) override {
    if (!hasBody_ || bodyDone_ || bodyTried_) {
      bodyDone_ = bodyDone_ || !hasBody_;
      return consume([](char*, size_t) -> common::Result<size_t> { return size_t{0}; });
    }
    bodyTried_ = true;
    const auto length = parser_.content_length();
    if (length && *length > limit) return tooLarge();
    if (common::equalFoldASCII(headers_.get("Expect"), "100-continue")) {
      if (common::Status s = conn_.writeAll("HTTP/1.1 100 Continue\r\n\r\n"); !s) return s.error();
    }
    parser_.body_limit(limit);
    // The body has no time limit: it may come as slowly as the client sends
    // it, but one that stops coming may lose its place to a new client.
    SocketReader reader(conn_, std::nullopt);
    std::optional<common::Error> failure;  // of reading the body, which then ends
    const BodyPieceReader read = [&](char* into, size_t room) -> common::Result<size_t> {
      if (failure) return *failure;
      common::Result<size_t> got = readPiece(reader, into, room);
      if (!got) failure = got.error();
      return got;
    };
    conn_.beginBody();
    common::Status consumed = consume(read);
    // What the consumer left unread, dropped: the body has come whole before
    // the handler answers, and the connection can carry the next request.
    char rest[16 * 1024];
    while (!failure && !parser_.is_done()) (void)read(rest, sizeof rest);
    conn_.endBody();
    if (failure) return *failure;
    bodyDone_ = true;
    return consumed;
  }

  std::stop_token clientGone() override {
    if (!watch_) watch_.emplace(conn_.fd());
    return watch_->token();
  }

  // Whether the connection can carry another request after this one.
  bool bodyConsumed() const { return !hasBody_ || bodyDone_; }

 private:
  static common::Error tooLarge() {
    return common::InvalidArgument("http: request body too large");
  }

  // Up to `room` bytes of the body into `into`; 0 at its end.
  common::Result<size_t> readPiece(SocketReader& reader, char* into, size_t room) {
    auto& body = parser_.get().body();
    while (!parser_.is_done()) {
      body.data = into;
      body.size = room;
      beast::error_code ec;
      http::read(reader, buffer_, parser_, ec);
      const size_t got = room - body.size;
      body.data = nullptr;
      if (ec == http::error::body_limit) return tooLarge();
      if (ec && ec != http::error::need_buffer) {
        return common::Transport("read request body: " + ec.message());
      }
      if (got > 0) return got;
    }
    return size_t{0};
  }

  Connection& conn_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  std::string method_;
  std::string rawPath_;
  Headers headers_;
  bool hasBody_ = false;
  bool bodyTried_ = false;  // a read of the body began
  bool bodyDone_ = false;   // the body has come whole
  std::optional<HangupWatch> watch_;
};

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\n400 Bad Request";
constexpr std::string_view kHeaderTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
constexpr std::string_view kNotImplemented =
    "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
    "close\r\n\r\n501 Not Implemented";

// 0 when the body's end is known for sure, else the status to refuse with.
int framingStatus(const RequestParser& parser) {
  const auto& msg = parser.get();
  RequestFraming framing;
  framing.http10 = msg.version() < 11;
  framing.hasContentLength = msg.count(http::field::content_length) > 0;
  for (auto [it, end] = msg.equal_range(http::field::transfer_encoding); it != end; ++it) {
    framing.transferEncodings.push_back(it->value());
  }
  const int refusal = framingRefusal(framing);
  // The parser must read the body the same way, as chunks.
  if (refusal == 0 && !framing.transferEncodings.empty() && !msg.chunked()) return 400;
  return refusal;
}

}  // namespace

Connection::Connection(std::shared_ptr<HttpServer::Shared> shared, common::FileDescriptor fd)
    : shared_(std::move(shared)), fd_(std::move(fd)) {
  // A flush is meant to reach the client at once. An answer's events are
  // small writes milliseconds apart, and Nagle's algorithm would hold each
  // one back until the client acknowledged the one before, which a client
  // may delay by tens of milliseconds.
  const int on = 1;
  (void)::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Connection::~Connection() = default;

bool Connection::enterIdle() {
  common::MutexLock lock(mu_);
  if (shared_->shuttingDown || closing_) return false;
  if (!idle_) idleSince_ = Clock::now();
  idle_ = true;
  return true;
}

void Connection::leaveIdle() {
  common::MutexLock lock(mu_);
  idle_ = false;
}

void Connection::beginBody() {
  common::MutexLock lock(mu_);
  readingBody_ = true;
  lastBodyBytes_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

void Connection::endBody() {
  common::MutexLock lock(mu_);
  readingBody_ = false;
}

std::optional<Connection::Clock::time_point> Connection::waitingSince() {
  if (closing_) return std::nullopt;
  if (idle_) return idleSince_;
  if (!readingBody_) return std::nullopt;
  const Clock::time_point last{Clock::duration(lastBodyBytes_.load(std::memory_order_relaxed))};
  if (Clock::now() - last < shared_->options.bodyStallTimeout) return std::nullopt;
  return last;
}

std::optional<Connection::Clock::time_point> Connection::idleSince() {
  common::MutexLock lock(mu_);
  return waitingSince();
}

bool Connection::closeIfIdle() {
  common::MutexLock lock(mu_);
  if (!waitingSince() || !fd_.valid()) return false;
  // Wakes this connection's thread, which then sees the end of the stream.
  ::shutdown(fd_.get(), SHUT_RDWR);
  closing_ = true;
  return true;
}

std::size_t Connection::readSome(void* data, std::size_t size,
                                 std::optional<Clock::time_point> deadline,
                                 boost::system::error_code& ec) {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), data, size, 0);
    if (n > 0) {
      lastBodyBytes_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!waitFor(fd_.get(), POLLIN, deadline)) {
      ec = beast::error::timeout;
      return 0;
    }
  }
}

common::Status Connection::writeAll(std::string_view data) { return writeAll({data}); }

common::Status Connection::writeAll(std::initializer_list<std::string_view> pieces) {
  return writeAll(std::span<const std::string_view>(pieces.begin(), pieces.size()));
}

common::Status Connection::writeAll(std::span<const std::string_view> pieces) {
  if (broken_) return common::Transport("write: connection closed");
  std::vector<iovec> left;
  for (std::string_view p : pieces) {
    if (!p.empty()) left.push_back({const_cast<char*>(p.data()), p.size()});
  }
  // The limit is on a write that moves nothing, not on the whole answer: a
  // client that reads a large answer slowly but steadily gets all of it, one
  // that stops reading counts as gone.
  auto deadline = Clock::now() + shared_->options.writeTimeout;
  size_t first = 0;  // the first piece not yet written whole
  while (first < left.size()) {
    msghdr message{};
    message.msg_iov = left.data() + first;
    message.msg_iovlen = std::min(left.size() - first, size_t{IOV_MAX});
    const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
    if (n > 0) deadline = Clock::now() + shared_->options.writeTimeout;
    if (n >= 0) {
      for (size_t done = static_cast<size_t>(n); done > 0;) {
        iovec& piece = left[first];
        const size_t taken = std::min(done, piece.iov_len);
        piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
        piece.iov_len -= taken;
        done -= taken;
        if (piece.iov_len == 0) ++first;
      }
      continue;
    }
    boost::system::error_code ec;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (waitFor(fd_.get(), POLLOUT, deadline)) continue;
      ec = beast::error::timeout;
    } else {
      ec = boost::system::error_code(errno, boost::system::system_category());
    }
    broken_ = true;
    return common::Transport("write: " + ec.message());
  }
  return common::Ok();
}

bool Connection::waitReadable() {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

void Connection::run() {
  beast::flat_buffer buffer;
  bool first = true;
  while (enterIdle()) {
    // An idle keep-alive connection has no time limit; the header's limit
    // starts with the first byte of the next request.
    if (!first && buffer.size() == 0 && !waitReadable()) break;
    first = false;
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(shared_->options.maxHeaderBytes));
    // The handler sets the real limit when it reads the body.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    SocketReader reader(*this, Clock::now() + shared_->options.headerTimeout);
    beast::error_code ec;
    http::read_header(reader, buffer, parser, ec);
    leaveIdle();
    if (ec) {
      if (ec == http::error::header_limit) {
        (void)writeAll(kHeaderTooLarge);
      } else if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
                 ec != http::error::end_of_stream && ec != http::error::partial_message) {
        (void)writeAll(kBadRequest);
      }
      break;
    }
    // A body whose end is in doubt is never read: what follows it could be
    // taken as a request of its own.
    if (const int refusal = framingStatus(parser); refusal != 0) {
      (void)writeAll(refusal == 501 ? kNotImplemented : kBadRequest);
      break;
    }

    IncomingRequest request(*this, buffer, parser);
    if (request.rawPath().empty() || (request.rawPath()[0] != '/' && request.rawPath() != "*")) {
      (void)writeAll(kBadRequest);
      break;
    }
    const bool head = request.method() == "HEAD";
    Response response(*this, head);
    bool keepAlive = parser.get().keep_alive();
    try {
      shared_->handler(request, response);
    } catch (const std::exception& e) {
      base::logLine(std::string("http: panic serving request: ") + e.what());
      break;
    } catch (...) {
      base::logLine("http: panic serving request");
      break;
    }
    keepAlive = keepAlive && request.bodyConsumed() && !shared_->shuttingDown;
    if (!response.finish(keepAlive) || !keepAlive) break;
  }
  common::MutexLock lock(mu_);
  idle_ = false;
  ::shutdown(fd_.get(), SHUT_WR);
  fd_.reset();
}

}  // namespace kesto::http
