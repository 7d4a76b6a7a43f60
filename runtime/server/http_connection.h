// One accepted connection and the requests read from it, served on its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "server/http_server.h"

namespace kesto::server {

class Connection;

// What the listener and its connections share; outlives a shutdown that timed out.
struct HttpServer::Shared {
  Handler handler;
  HttpServerOptions options;
  std::atomic<bool> shuttingDown{false};
  std::mutex mu;  // guards connections
  std::condition_variable drained;
  std::set<Connection*> connections;

  // The listener; its io_context runs on the thread inside serve().
  boost::asio::io_context acceptIoc;
  boost::asio::ip::tcp::acceptor acceptor{acceptIoc};
  int port = 0;
  bool loopback = false;
};

class Connection {
 public:
  Connection(std::shared_ptr<HttpServer::Shared> shared, boost::asio::io_context& ioc,
             boost::asio::ip::tcp::socket socket);

  // Serves requests until the client leaves, an error, or shutdown.
  void run();
  // From another thread: closes the connection if it waits for a request.
  void closeIfIdle();

  boost::asio::io_context& ioc() { return ioc_; }
  boost::beast::tcp_stream& stream() { return stream_; }
  const HttpServerOptions& options() const { return shared_->options; }

  // Runs one asynchronous operation on this connection's thread to its end.
  template <typename Start>
  boost::system::error_code runOp(Start&& start);

  // Writes all of `data` within the write time limit.
  base::Status writeAll(std::string_view data);
  bool broken() const { return broken_; }

 private:
  bool enterIdle();
  void leaveIdle();

  std::shared_ptr<HttpServer::Shared> shared_;
  boost::asio::io_context& ioc_;
  boost::beast::tcp_stream stream_;
  std::mutex mu_;  // guards idle_
  bool idle_ = false;
  bool broken_ = false;
};

template <typename Start>
boost::system::error_code Connection::runOp(Start&& start) {
  boost::system::error_code result;
  start([&result](boost::system::error_code ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  return result;
}

}  // namespace kesto::server
