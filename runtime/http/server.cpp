#include "http/server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "base/log.h"
#include "common/files.h"
#include "http/connection.h"

namespace kesto::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

common::Error listenError(const std::string& address, std::string_view op,
                          const boost::system::error_code& ec) {
  const std::string text = ec.category() == boost::system::system_category()
                               ? common::errnoText(ec.value())
                               : ec.message();
  return common::Transport("listen tcp " + address + ": " + std::string(op) + text);
}

// What the rest of the runtime may hold at once: stdio, the listener, the
// stores' saves, the engine's log and pipes, a ranged download's parts and sockets.
constexpr size_t kReservedDescriptors = 64;
// The socket, a hang-up watch and, for an answer, the connection to the engine.
constexpr size_t kDescriptorsPerConnection = 3;
constexpr size_t kMinConnections = 8;
constexpr std::chrono::milliseconds kFirstBackoff{5};
constexpr std::chrono::milliseconds kMaxBackoff{1000};

// How many connections the descriptor limit leaves room for, at most `configured`.
size_t connectionCap(size_t configured) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return configured;
  }
  const size_t room = limit.rlim_cur > kReservedDescriptors
                          ? (limit.rlim_cur - kReservedDescriptors) / kDescriptorsPerConnection
                          : 0;
  return std::min(configured, std::max(room, kMinConnections));
}

// Closes the connection that has been idle longest (waiting for a request,
// or for a body that stopped coming); false when every connection is busy.
bool closeLongestIdle(HttpServer::Shared& shared) REQUIRES(shared.mu) {
  Connection* oldest = nullptr;
  Connection::Clock::time_point oldestSince;
  for (Connection* conn : shared.connections) {
    const auto since = conn->idleSince();
    if (since && (oldest == nullptr || *since < oldestSince)) {
      oldest = conn;
      oldestSince = *since;
    }
  }
  return oldest != nullptr && oldest->closeIfIdle();
}

// Hands `fd` to a connection on a thread of its own; false when there was no
// memory or thread to spare for it. A connection beyond `cap` is closed at once
// when no idle one can make room.
bool admit(const std::shared_ptr<HttpServer::Shared>& shared, int fd, size_t cap) {
  std::shared_ptr<Connection> conn;
  // Owned here until the connection has been made, which then takes it.
  common::FileDescriptor owned(fd);
  try {
    conn = std::make_shared<Connection>(shared, std::move(owned));
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto leave = [&shared = *shared, raw = conn.get()] {
    common::MutexLock lock(shared.mu);
    shared.connections.erase(raw);
    shared.changed.notifyAll();
  };
  try {
    {
      common::MutexLock lock(shared->mu);
      if (shared->shuttingDown) return true;
      if (shared->connections.size() >= cap && !closeLongestIdle(*shared)) return true;
      shared->connections.insert(conn.get());
    }
    std::thread([conn, leave] {
      try {
        conn->run();
      } catch (const std::exception& e) {
        base::logLine(std::string("http: panic serving connection: ") + e.what());
      } catch (...) {
        base::logLine("http: panic serving connection");
      }
      leave();
    }).detach();
  } catch (const std::exception&) {
    leave();
    return false;
  }
  return true;
}

// Sleeps for `wait` unless a shutdown wakes the accept loop first.
void sleepUnlessWoken(const HttpServer::Shared& shared, std::chrono::milliseconds wait) {
  pollfd p{shared.wakeFd.get(), POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(wait.count())) < 0 && errno == EINTR) {
  }
}

// Whether a failed accept means the listener itself is gone, not a passing want.
bool listenerBroken(int err) {
  return err == EBADF || err == EINVAL || err == ENOTSOCK || err == EOPNOTSUPP;
}

}  // namespace

HttpServer::Shared::Shared() : wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = options;
}

HttpServer::~HttpServer() = default;

common::Status HttpServer::listen(const std::string& address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    return common::InvalidArgument("listen tcp " + address + ": address " + address +
                                   ": missing port in address");
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  tcp::resolver resolver(shared_->ioc);
  // An empty host means every interface, as with ":11588".
  auto results = host.empty()
                     ? resolver.resolve(tcp::v4(), "", port,
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec)
                     : resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) return listenError(address, "lookup " + host + ": ", ec);
  // Prefer an IPv4 address, as "localhost" is expected to mean 127.0.0.1.
  endpoint = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) {
      endpoint = r.endpoint();
      break;
    }
  }
  auto& acceptor = shared_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return listenError(address, "socket: ", ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  const char* op = "bind: ";
  acceptor.bind(endpoint, ec);
  if (!ec) {
    op = "listen: ";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return listenError(address, op, ec);
  }
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  shared_->port = bound.port();
  shared_->loopback = bound.address().is_loopback();
  return common::Ok();
}

int HttpServer::port() const { return shared_->port; }

bool HttpServer::loopback() const { return shared_->loopback; }

common::Status HttpServer::serve() {
  Shared& shared = *shared_;
  {
    common::MutexLock lock(shared.mu);
    if (shared.shuttingDown) return common::Ok();
    if (!shared.acceptor.is_open() || !shared.wakeFd.valid()) {
      return common::Internal("http: Server closed");
    }
    shared.serving = true;
  }
  const int listenFd = shared.acceptor.native_handle();
  boost::system::error_code ignored;
  shared.acceptor.native_non_blocking(true, ignored);
  const size_t cap = connectionCap(shared.options.maxConnections);
  common::Status result;
  std::chrono::milliseconds backoff{0};
  auto waitLonger = [&] {
    backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kMaxBackoff);
  };
  while (!shared.shuttingDown) {
    if (backoff.count() > 0) {
      // The connection that could not be taken waits in the queue meanwhile.
      sleepUnlessWoken(shared, backoff);
    } else {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {shared.wakeFd.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) waitLonger();
        continue;
      }
    }
    if (shared.shuttingDown) break;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (admit(shared_, fd, cap)) {
        backoff = std::chrono::milliseconds{0};
      } else {
        waitLonger();
      }
      continue;
    }
    const int err = errno;
    if (listenerBroken(err)) {
      result = common::Transport("accept: " + common::errnoText(err));
      break;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) {
      backoff = std::chrono::milliseconds{0};
    } else {
      // Out of descriptors or memory: the next try waits longer than the last.
      waitLonger();
    }
  }
  common::MutexLock lock(shared.mu);
  shared.acceptor.close(ignored);
  shared.listenerClosed = true;
  shared.changed.notifyAll();
  return result;
}

common::Status HttpServer::shutdown() {
  Shared& shared = *shared_;
  common::MutexLock lock(shared.mu);
  shared.shuttingDown = true;
  if (shared.serving) {
    const uint64_t one = 1;
    ssize_t ignored = ::write(shared.wakeFd.get(), &one, sizeof one);
    (void)ignored;
    while (!shared.listenerClosed) shared.changed.wait(shared.mu);
  } else {
    boost::system::error_code ignored;
    shared.acceptor.close(ignored);
  }
  for (Connection* conn : shared.connections) conn->closeIfIdle();
  const auto deadline = std::chrono::steady_clock::now() + shared.options.shutdownTimeout;
  while (!shared.connections.empty() && shared.changed.waitUntil(shared.mu, deadline)) {
  }
  if (!shared.connections.empty()) return common::Timeout("context deadline exceeded");
  return common::Ok();
}

}  // namespace kesto::http
