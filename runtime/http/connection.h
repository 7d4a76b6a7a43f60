// One accepted connection and the requests read from it, served on its own
// thread with plain socket calls: a connection costs its socket alone (and one
// more descriptor while a handler watches for the client's hang-up).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "common/file_descriptor.h"
#include "common/mutex.h"
#include "http/server.h"

namespace kesto::http {

class Connection;

// What the listener and its connections share; outlives a shutdown that timed out.
struct HttpServer::Shared {
  Shared();

  Handler handler;
  HttpServerOptions options;
  std::atomic<bool> shuttingDown{false};  // read without mu by the loops it ends
  common::Mutex mu;
  common::CondVar changed;
  std::set<Connection*> connections GUARDED_BY(mu);
  bool serving GUARDED_BY(mu) = false;         // serve() runs the accept loop
  bool listenerClosed GUARDED_BY(mu) = false;  // the accept loop has closed the listener

  // Resolves and binds the listener; it runs no handlers.
  boost::asio::io_context ioc;
  // Opened by listen() and used by the accept loop without mu; a shutdown
  // closes it (under mu) itself only when no accept loop runs.
  boost::asio::ip::tcp::acceptor acceptor{ioc};
  int port = 0;
  bool loopback = false;
  // Wakes the accept loop for a shutdown.
  common::FileDescriptor wakeFd;
};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes ownership of `fd`, a connected non-blocking socket.
  Connection(std::shared_ptr<HttpServer::Shared> shared, common::FileDescriptor fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves requests until the client leaves, an error, or shutdown.
  void run();
  // From another thread: closes the connection if it is idle; false when it
  // did not (it is busy, or closing already).
  bool closeIfIdle();
  // Since when the connection is idle: it waits for a request, or for the
  // rest of a body of which nothing has come for the body stall time. Empty
  // while it is busy.
  std::optional<Clock::time_point> idleSince();
  // Around the handler's read of the body.
  void beginBody();
  void endBody();

  int fd() const { return fd_.get(); }
  const HttpServerOptions& options() const { return shared_->options; }

  // Reads at most `size` bytes, waiting until `deadline` (none: no limit);
  // end of stream is asio's eof, a deadline that passed is beast's timeout.
  std::size_t readSome(void* data, std::size_t size, std::optional<Clock::time_point> deadline,
                       boost::system::error_code& ec);
  // Writes all of `data`; fails when no byte of it moves for the write time limit.
  common::Status writeAll(std::string_view data);
  // Writes the pieces one after another as one gathered write, so that a
  // large piece goes out from where it lies, framed, without being copied.
  common::Status writeAll(std::initializer_list<std::string_view> pieces);
  common::Status writeAll(std::span<const std::string_view> pieces);
  bool broken() const { return broken_; }

 private:
  bool enterIdle();
  void leaveIdle();
  std::optional<Clock::time_point> waitingSince() REQUIRES(mu_);
  // Waits until the socket has bytes (or an end) for reading; false on an error.
  bool waitReadable();

  std::shared_ptr<HttpServer::Shared> shared_;
  common::FileDescriptor fd_;
  common::Mutex mu_;                  // also held while fd_ is shut down or closed
  bool idle_ GUARDED_BY(mu_) = true;  // a new connection waits for its first request
  Clock::time_point idleSince_ GUARDED_BY(mu_) = Clock::now();
  bool closing_ GUARDED_BY(mu_) = false;
  bool readingBody_ GUARDED_BY(mu_) = false;
  // When bytes last came in (a steady clock count), written by this
  // connection's thread at every read and read by the accept loop.
  std::atomic<Clock::rep> lastBodyBytes_{0};
  bool broken_ = false;
};

}  // namespace kesto::http
