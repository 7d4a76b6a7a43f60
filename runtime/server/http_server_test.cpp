/*
 * Exercises HttpServer end to end over real sockets. Served listens on a kernel-chosen loopback
 * port and runs serve() on its own thread, and each test speaks raw HTTP through RawClient. The
 * tests cover framing and keep-alive, body limits with 100-continue and chunked bodies, streamed
 * chunked answers, malformed and slow headers, write timeouts, hang-up detection and the shutdown
 * drain.
 */
#include "server/http_server.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "server/server_test_support.h"

namespace kesto::server {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::RawClient;
using testing::request;

// A server on a free port running `handler` until the test ends.
class Served {
 public:
  explicit Served(Handler handler, HttpServerOptions options = {})
      : server_(std::move(handler), options) {
    EXPECT_TRUE(server_.listen("127.0.0.1:0").ok());
    thread_ = std::thread([this] { (void)server_.serve(); });
  }
  // Shuts down unless the test already did; join returns once serve() sees the acceptor closed.
  ~Served() {
    if (!shutDown_) (void)shutdown();
    thread_.join();
  }
  int port() const { return server_.port(); }
  base::Status shutdown() {
    shutDown_ = true;
    return server_.shutdown();
  }

 private:
  HttpServer server_;
  std::thread thread_;
  bool shutDown_ = false;
};

// Allows at most 16 body bytes and answers "method path body", or a 400 carrying the error text.
void echo(Request& r, ResponseWriter& w) {
  auto body = r.readBody(16);
  w.header().set("Content-Type", "text/plain");
  if (!body) {
    w.writeHeader(400);
    (void)w.write(body.error().message());
    return;
  }
  (void)w.write(r.method() + " " + r.rawPath() + " " + std::string(*body));
}

TEST(HttpServer, AnswersWithLengthAndKeepsTheConnection) {
  Served s(echo);
  RawClient c(s.port());
  // The body "POST /a%2Fb hello" is 17 bytes, hence Content-Length 17; the path keeps "%2F" and
  // loses its query.
  c.send(request("POST", "/a%2Fb?q=1", "", "hello"));
  auto first = c.read();
  EXPECT_EQ(first.head, "HTTP/1.1 200 OK\r\nContent-Length: 17\r\nContent-Type: text/plain\r\n");
  EXPECT_EQ(first.body, "POST /a%2Fb hello");
  EXPECT_FALSE(first.closed);
  c.send(request("HEAD", "/x"));
  auto head = c.read(true);
  // "HEAD /x " is 8 bytes: the header announces the length that a GET would carry.
  EXPECT_EQ(head.head, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n");
  // HEAD carries no body: the next answer follows at once.
  c.send(request("GET", "/y"));
  // The body is empty, which leaves the trailing space.
  EXPECT_EQ(c.read().body, "GET /y ");
}

TEST(HttpServer, BodyLimitsAndContinue) {
  Served s(echo);
  // 17 announced bytes exceed echo's 16, so the request is refused before its body is read.
  auto large = exchange(s.port(), request("POST", "/", "", std::string(17, 'x')));
  EXPECT_EQ(large.status, 400);
  EXPECT_EQ(large.body, "http: request body too large");
  // Answered without the body unread, the connection cannot carry more.
  EXPECT_TRUE(large.closed);

  RawClient c(s.port());
  // The client waits for 100 Continue before sending its 2 bytes.
  c.send("POST /c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(c.readUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("ok");
  EXPECT_EQ(c.read().body, "POST /c ok");

  // One 3-byte chunk "abc", then the terminating zero-size chunk.
  auto chunked = exchange(s.port(),
                          "POST /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "POST /d abc");
}

TEST(HttpServer, FlushStreamsInChunks) {
  std::promise<void> second;
  auto secondSent = second.get_future();
  Served s([&](Request&, ResponseWriter& w) {
    w.header().set("Content-Type", "application/x-ndjson");
    (void)w.write("{\"type\":\"loading\"}\n");
    (void)w.flush();
    // The handler blocks until the test has seen the first chunk, which proves flush sent it while
    // the handler was still running.
    secondSent.wait();
    (void)w.write("{\"type\":\"done\"}\n");
  });
  RawClient c(s.port());
  c.send(request("GET", "/"));
  // The first line arrives before the handler has ended.
  const std::string first = c.readUntil("loading\"}\n\r\n", 5s);
  EXPECT_NE(first.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << first;
  // 0x13 is 19, the length of the first line with its newline.
  EXPECT_NE(first.find("13\r\n{\"type\":\"loading\"}\n\r\n"), std::string::npos) << first;
  second.set_value();
  const std::string rest = c.readUntil("0\r\n\r\n", 5s);
  // 0x10 is 16 for the second line, then the terminating zero-size chunk.
  EXPECT_EQ(rest, "10\r\n{\"type\":\"done\"}\n\r\n0\r\n\r\n");
}

TEST(HttpServer, MalformedAndSlowRequestsAreDropped) {
  HttpServerOptions options;
  options.headerTimeout = 200ms;
  Served s(echo, options);
  // A header Beast cannot parse gets a 400 and a closed connection.
  auto bad = exchange(s.port(), "NOT HTTP\r\n\r\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.closed);

  RawClient slow(s.port());
  // With no end of header, the 200 ms header timeout closes the connection without an answer.
  slow.send("GET / HTTP/1.1\r\nHost: h\r\n");  // the header never ends
  EXPECT_TRUE(slow.waitClosed(10s));

  // An idle keep-alive connection has no limit until its next request starts.
  RawClient idle(s.port());
  idle.send(request("GET", "/1"));
  EXPECT_EQ(idle.read().status, 200);
  // The 400 ms of idleness exceed the header timeout, yet the connection survives.
  std::this_thread::sleep_for(400ms);
  idle.send(request("GET", "/2"));
  EXPECT_EQ(idle.read().body, "GET /2 ");
}

TEST(HttpServer, ClientThatStopsReadingCountsAsGone) {
  HttpServerOptions options;
  options.writeTimeout = 200ms;
  std::promise<base::Status> result;
  Served s(
      [&](Request&, ResponseWriter& w) {
        // 1 MiB per write, up to 512 times, while the client never reads.
        const std::string block(1 << 20, 'x');
        base::Status st;
        // Far more than the socket buffers hold.
        for (int i = 0; i < 512 && st.ok(); ++i) {
          // A write that stalls past the 200 ms writeTimeout fails, and the loop stops at the
          // first failed write or flush.
          st = w.write(block);
          if (st.ok()) st = w.flush();
        }
        result.set_value(st);
      },
      options);
  RawClient c(s.port());
  c.send(request("GET", "/"));
  auto st = result.get_future().get();
  EXPECT_FALSE(st.ok());
}

TEST(HttpServer, ReportsAClientThatLeaves) {
  std::promise<bool> sawHangup;
  Served s([&](Request& r, ResponseWriter&) {
    std::stop_token gone = r.clientGone();
    // Polls every 10 ms for up to 10 seconds.
    for (int i = 0; i < 1000 && !gone.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    sawHangup.set_value(gone.stop_requested());
  });
  {
    // The client's socket closes when this scope ends, after the handler has started watching.
    RawClient c(s.port());
    c.send(request("GET", "/"));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(sawHangup.get_future().get());
}

TEST(HttpServer, ShutdownClosesIdleAndWaitsForRunning) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> started{false};
  HttpServerOptions options;
  options.shutdownTimeout = 300ms;
  auto s = std::make_unique<Served>(
      [&](Request&, ResponseWriter& w) {
        started = true;
        released.wait();
        (void)w.write("late");
      },
      options);
  RawClient idle(s->port());
  RawClient busy(s->port());
  busy.send(request("GET", "/"));
  while (!started) std::this_thread::sleep_for(5ms);
  // A request still running past the limit makes the shutdown time out...
  base::Status st = s->shutdown();
  // The busy handler blocks past the 300 ms limit, so shutdown reports a timeout.
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), base::ErrorKind::kTimeout);
  // The idle connection, waiting for its first request, is closed during the shutdown.
  EXPECT_TRUE(idle.waitClosed(5s));
  // ...and still gets its answer, closing the connection after it.
  release.set_value();
  auto late = busy.read();
  EXPECT_EQ(late.body, "late");
  // shuttingDown turns keep-alive off, so the late answer closes its connection.
  EXPECT_TRUE(late.closed);
  // The acceptor is closed, so a new connection fails.
  EXPECT_FALSE(RawClient(s->port()).connected());
}

}  // namespace
}  // namespace kesto::server
