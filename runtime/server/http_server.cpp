/*
 * Binds the listening socket and accepts connections on the thread that calls serve(), handing
 * each accepted socket to a detached thread that runs its Connection until it ends. The Shared
 * block is held by shared_ptr in the server, in each accept handler and in each connection thread,
 * so it stays alive for threads still running after a timed-out shutdown. Shared::connections,
 * guarded by mu, lists the live connections; each thread erases its own entry and notifies
 * drained, which shutdown() waits on. serve() refuses to run before a successful listen, and since
 * it blocks, shutdown() is called from another thread.
 */
#include "server/http_server.h"

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "base/files.h"
#include "server/http_connection.h"

namespace kesto::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

base::Error listenError(const std::string& address, std::string_view op,
                        const boost::system::error_code& ec) {
  const std::string text = ec.category() == boost::system::system_category()
                               ? base::errnoText(ec.value())
                               : ec.message();
  return base::Error(base::ErrorKind::kTransport,
                     "listen tcp " + address + ": " + std::string(op) + text);
}

// The socket is accepted into a fresh io_context, the one its connection thread will run alone.
// Each handler starts the next accept, so exactly one accept is pending at a time.
void acceptNext(const std::shared_ptr<HttpServer::Shared>& shared) {
  // Each connection gets an io_context of its own, run only by its own thread.
  auto ioc = std::make_shared<asio::io_context>();
  shared->acceptor.async_accept(
      *ioc, [shared, ioc](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
          // Once the acceptor is closed the chain stops, so acceptIoc runs out of work and serve()
          // returns.
          if (ec == asio::error::operation_aborted || !shared->acceptor.is_open()) return;
          // A failed accept (no descriptors left, say) does not end serving.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          // The short pause before retrying keeps a lasting failure from spinning the accept
          // thread.
          acceptNext(shared);
          return;
        }
        auto conn = std::make_shared<Connection>(shared, *ioc, std::move(socket));
        {
          std::lock_guard lock(shared->mu);
          // Registered before the thread starts, so a shutdown that starts now already sees this
          // connection.
          shared->connections.insert(conn.get());
        }
        // The lambda's copies of conn and ioc keep both alive until run() returns and the entry is
        // erased.
        std::thread([shared, ioc, conn] {
          conn->run();
          std::lock_guard lock(shared->mu);
          shared->connections.erase(conn.get());
          shared->drained.notify_all();
        }).detach();
        acceptNext(shared);
      });
}

}  // namespace

HttpServer::HttpServer(Handler handler, HttpServerOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  shared_->options = options;
}

HttpServer::~HttpServer() = default;

base::Status HttpServer::listen(const std::string& address) {
  // Splitting at the last colon handles bracketed IPv6: "[::1]:80" gives host "[::1]", then "::1",
  // and port "80".
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    return base::Error(
        base::ErrorKind::kInvalidArgument,
        "listen tcp " + address + ": address " + address + ": missing port in address");
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  tcp::endpoint endpoint;
  tcp::resolver resolver(shared_->acceptIoc);
  // An empty host means every interface, as with ":11588".
  auto results = host.empty()
                     ? resolver.resolve(tcp::v4(), "", port,
                                        tcp::resolver::passive | tcp::resolver::numeric_service, ec)
                     : resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  // numeric_service means the port must be digits; a service name fails the lookup. An empty host
  // resolves passively to the IPv4 any-address.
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
  // reuse_address lets a restarted server bind while old connections on the port are still in
  // TIME_WAIT.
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
  // Read back from the socket, so listening on port 0 records the port the kernel chose.
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  shared_->port = bound.port();
  // Listener uses this flag to refuse a non-loopback address when no token is checked.
  shared_->loopback = bound.address().is_loopback();
  return base::Ok();
}

int HttpServer::port() const { return shared_->port; }

bool HttpServer::loopback() const { return shared_->loopback; }

base::Status HttpServer::serve() {
  if (!shared_->acceptor.is_open()) {
    return base::Error(base::ErrorKind::kInternal, "http: Server closed");
  }
  acceptNext(shared_);
  shared_->acceptIoc.run();
  return base::Ok();
}

base::Status HttpServer::shutdown() {
  // Set first, so connections finishing a request stop keep-alive and enterIdle refuses the next
  // wait.
  shared_->shuttingDown = true;
  // Closing the acceptor is posted so that it runs on serve()'s thread, which owns acceptIoc.
  asio::post(shared_->acceptIoc, [shared = shared_] {
    boost::system::error_code ignored;
    shared->acceptor.close(ignored);
  });
  std::unique_lock lock(shared_->mu);
  for (Connection* conn : shared_->connections) conn->closeIfIdle();
  // wait_for releases mu while waiting, so connection threads can erase their entries; on timeout
  // the remaining connections keep running and finish later.
  const bool drained = shared_->drained.wait_for(lock, shared_->options.shutdownTimeout,
                                                 [&] { return shared_->connections.empty(); });
  if (!drained) return base::Error(base::ErrorKind::kTimeout, "context deadline exceeded");
  return base::Ok();
}

}  // namespace kesto::server
