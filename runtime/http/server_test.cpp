#include "http/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/testing/raw_client.h"

namespace kesto::http {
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
  ~Served() {
    if (!shutDown_) (void)shutdown();
    thread_.join();
  }
  int port() const { return server_.port(); }
  common::Status shutdown() {
    shutDown_ = true;
    return server_.shutdown();
  }

 private:
  HttpServer server_;
  std::thread thread_;
  bool shutDown_ = false;
};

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
  c.send(request("POST", "/a%2Fb?q=1", "", "hello"));
  auto first = c.read();
  EXPECT_EQ(first.head, "HTTP/1.1 200 OK\r\nContent-Length: 17\r\nContent-Type: text/plain\r\n");
  EXPECT_EQ(first.body, "POST /a%2Fb hello");
  EXPECT_FALSE(first.closed);
  c.send(request("HEAD", "/x"));
  auto head = c.read(true);
  EXPECT_EQ(head.head, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/plain\r\n");
  // HEAD carries no body: the next answer follows at once.
  c.send(request("GET", "/y"));
  EXPECT_EQ(c.read().body, "GET /y ");
}

TEST(HttpServer, BodyLimitsAndContinue) {
  Served s(echo);
  auto large = exchange(s.port(), request("POST", "/", "", std::string(17, 'x')));
  EXPECT_EQ(large.status, 400);
  EXPECT_EQ(large.body, "http: request body too large");
  // Answered without the body unread, the connection cannot carry more.
  EXPECT_TRUE(large.closed);

  RawClient c(s.port());
  c.send("POST /c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(c.readUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("ok");
  EXPECT_EQ(c.read().body, "POST /c ok");

  auto chunked = exchange(s.port(),
                          "POST /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "POST /d abc");
}

// A handler that reads a body piece by piece reads all of it however it is
// framed, and what it leaves unread still comes before it answers: the
// connection carries the next request, and a body over the limit fails.
TEST(HttpServer, ReadsABodyPieceByPieceAndTheRestAfterTheReader) {
  Served s([](Request& r, ResponseWriter& w) {
    const size_t wanted = r.rawPath() == "/all" ? std::string::npos : 4;
    std::string read;
    const common::Status status =
        r.readBodyPieces(32, [&](const Request::BodyPieceReader& next) -> common::Status {
          char piece[3];
          while (read.size() < wanted) {
            const common::Result<size_t> got = next(piece, sizeof piece);
            if (!got) return got.error();
            if (*got == 0) break;
            read.append(piece, *got);
          }
          return common::Ok();
        });
    // Read once: a second read finds nothing.
    const common::Result<std::string> again = r.readBody(32);
    (void)w.write((status ? read : status.error().message()) + "|" + (again ? *again : "?"));
  });
  const std::string chunkedBody = "3\r\nabc\r\n1\r\nd\r\n6\r\nefghij\r\n0\r\n\r\n";
  const struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {request("POST", "/all", "", "abcdefghij"), "abcdefghij|"},
      {request("POST", "/all", "Transfer-Encoding: chunked\r\n") + chunkedBody, "abcdefghij|"},
      {request("POST", "/some", "", "abcdefghij"), "abcdef|"},
      {request("POST", "/some", "Transfer-Encoding: chunked\r\n") + chunkedBody, "abcdef|"},
      {request("POST", "/all", "", ""), "|"},
  };
  RawClient c(s.port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    c.send(k.request);
    const testing::RawResponse answer = c.read();
    EXPECT_EQ(answer.body, k.answer);
    EXPECT_FALSE(answer.closed);
  }
  // Past the limit only after the reader stopped, in chunks that announce no length.
  c.send(request("POST", "/some", "Transfer-Encoding: chunked\r\n") + "21\r\n" +
         std::string(33, 'x') + "\r\n0\r\n\r\n");
  const testing::RawResponse large = c.read();
  EXPECT_EQ(large.body, "http: request body too large|");
  EXPECT_TRUE(large.closed);
}

// Each request in the table announces a body whose end two readers could
// disagree on; what follows it is a second request that must never run.
TEST(HttpServer, RefusesRequestsWhoseBodyEndIsInDoubt) {
  std::mutex mu;
  std::vector<std::string> served;  // guarded by mu
  Served s([&](Request& r, ResponseWriter& w) {
    (void)r.readBody(1024);
    {
      std::lock_guard lock(mu);
      served.push_back(r.rawPath());
    }
    (void)w.write("ran");
  });
  const std::string smuggled = "POST /smuggled HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    std::string fields;
    std::string body;
    int status;  // 0: both requests are served
  } cases[] = {
      // The last coding is not chunked: the body's length cannot be known.
      {"Transfer-Encoding: chunked, identity\r\n", "", 400},
      {"Transfer-Encoding: xchunked\r\n", "", 400},
      {"Transfer-Encoding: gzip\r\n", "", 400},
      {"Transfer-Encoding: identity\r\n", "", 400},
      {"Transfer-Encoding: chunked;ext=1\r\n", "", 400},
      {"Transfer-Encoding: \r\n", "", 400},
      {"Transfer-Encoding: ,\r\n", "", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", "", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400},
      // Chunked, but after a coding this server cannot undo.
      {"Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n", 501},
      {"Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 501},
      // A length beside a coding, in either order.
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n", 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", "", 400},
      {"Content-Length: 0\r\nTransfer-Encoding: identity\r\n", "", 400},
      // Lengths that disagree or do not parse.
      {"Content-Length: 0\r\nContent-Length: 5\r\n", "", 400},
      {"Content-Length: 0, 5\r\n", "", 400},
      {"Content-Length: +0\r\n", "", 400},
      {"Content-Length: 0x0\r\n", "", 400},
      {"Content-Length: -1\r\n", "", 400},
      // A field name that is not quite the one it looks like.
      {"Transfer-Encoding : chunked\r\n", "0\r\n\r\n", 400},
      // Sound framings: the second request is one of its own and runs.
      {"Transfer-Encoding: chunked\r\n", "0\r\n\r\n", 0},
      {"Transfer-Encoding: \tCHUNKED \r\n", "0\r\n\r\n", 0},
      {"Transfer-Encoding: chunked,\r\n", "0\r\n\r\n", 0},
      {"Content-Length: 0\r\nContent-Length: 0\r\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    {
      std::lock_guard lock(mu);
      served.clear();
    }
    RawClient client(s.port());
    client.send("POST /first HTTP/1.1\r\nHost: h\r\n" + c.fields + "\r\n" + c.body + smuggled);
    auto first = client.read();
    if (c.status == 0) {
      EXPECT_EQ(first.body, "ran");
      EXPECT_EQ(client.read().body, "ran");
      std::lock_guard lock(mu);
      EXPECT_EQ(served, (std::vector<std::string>{"/first", "/smuggled"}));
      continue;
    }
    EXPECT_EQ(first.status, c.status);
    EXPECT_TRUE(first.closed);
    EXPECT_TRUE(client.waitClosed(10s));
    std::lock_guard lock(mu);
    EXPECT_TRUE(served.empty()) << served.front();
  }
  // The same over HTTP/1.0, which has no transfer codings at all.
  {
    std::lock_guard lock(mu);
    served.clear();
  }
  RawClient old(s.port());
  old.send("POST /first HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled);
  EXPECT_EQ(old.read().status, 400);
  EXPECT_TRUE(old.waitClosed(10s));
  std::lock_guard lock(mu);
  EXPECT_TRUE(served.empty());
}

TEST(HttpServer, FlushStreamsInChunks) {
  std::promise<void> second;
  auto secondSent = second.get_future();
  Served s([&](Request&, ResponseWriter& w) {
    w.header().set("Content-Type", "application/x-ndjson");
    (void)w.write("{\"type\":\"loading\"}\n");
    (void)w.flush();
    secondSent.wait();
    (void)w.write("{\"type\":\"done\"}\n");
  });
  RawClient c(s.port());
  c.send(request("GET", "/"));
  // The first line arrives before the handler has ended.
  const std::string first = c.readUntil("loading\"}\n\r\n", 5s);
  EXPECT_NE(first.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("13\r\n{\"type\":\"loading\"}\n\r\n"), std::string::npos) << first;
  second.set_value();
  const std::string rest = c.readUntil("0\r\n\r\n", 5s);
  EXPECT_EQ(rest, "10\r\n{\"type\":\"done\"}\n\r\n0\r\n\r\n");
}

TEST(HttpServer, MalformedAndSlowRequestsAreDropped) {
  HttpServerOptions options;
  options.headerTimeout = 200ms;
  Served s(echo, options);
  auto bad = exchange(s.port(), "NOT HTTP\r\n\r\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.closed);

  RawClient slow(s.port());
  slow.send("GET / HTTP/1.1\r\nHost: h\r\n");  // the header never ends
  EXPECT_TRUE(slow.waitClosed(10s));

  // An idle keep-alive connection has no limit until its next request starts.
  RawClient idle(s.port());
  idle.send(request("GET", "/1"));
  EXPECT_EQ(idle.read().status, 200);
  std::this_thread::sleep_for(400ms);
  idle.send(request("GET", "/2"));
  EXPECT_EQ(idle.read().body, "GET /2 ");
}

TEST(HttpServer, ClientThatStopsReadingCountsAsGone) {
  HttpServerOptions options;
  options.writeTimeout = 200ms;
  std::promise<common::Status> result;
  Served s(
      [&](Request&, ResponseWriter& w) {
        const std::string block(1 << 20, 'x');
        common::Status st;
        // Far more than the socket buffers hold.
        for (int i = 0; i < 512 && st.ok(); ++i) {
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

// The write limit is on a write that moves nothing: one large piece read
// slowly but steadily for far longer than the limit arrives whole, while a
// client that stops reading part-way is still cut.
TEST(HttpServer, WriteLimitCutsOnlyAClientThatStopsReading) {
  HttpServerOptions options;
  options.writeTimeout = 1s;
  // The reader takes at most 64 KiB each 5 ms: the body takes it seconds,
  // several limits, while the writer, woken only once a good part of its
  // send buffer has drained, still moves bytes well within each limit.
  constexpr size_t kBody = size_t{32} << 20;
  struct Case {
    const char* name;
    size_t readUpTo;  // the reader stops after this many bytes
    bool whole;
  } cases[] = {
      {"reads steadily to the end", SIZE_MAX, true},
      {"stops reading after 1 MiB", size_t{1} << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<common::Status> result;
    Served s(
        [&](Request&, ResponseWriter& w) {
          w.header().set("Content-Type", "text/plain");
          // One write of the whole body, which the reader takes far longer
          // than the limit to take in.
          result.set_value(w.write(std::string(kBody, 'x')));
        },
        options);
    auto written = result.get_future();
    RawClient client(s.port(), 256 * 1024);
    ASSERT_TRUE(client.connected());
    client.send(request("GET", "/"));
    std::string received;
    while (received.size() < c.readUpTo && !received.ends_with("\r\n0\r\n\r\n")) {
      const std::string piece = client.readSome(5s);
      if (piece.empty()) break;
      received += piece;
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(written.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(written.get().ok(), c.whole);
    if (c.whole) {
      const size_t bodyStart = received.find("\r\n\r\n");
      ASSERT_NE(bodyStart, std::string::npos);
      EXPECT_EQ(static_cast<size_t>(std::count(received.begin() + bodyStart, received.end(), 'x')),
                kBody);
      EXPECT_TRUE(received.ends_with("\r\n0\r\n\r\n"));
    }
  }
}

TEST(HttpServer, ReportsAClientThatLeaves) {
  std::promise<bool> sawHangup;
  Served s([&](Request& r, ResponseWriter&) {
    std::stop_token gone = r.clientGone();
    for (int i = 0; i < 1000 && !gone.stop_requested(); ++i) std::this_thread::sleep_for(10ms);
    sawHangup.set_value(gone.stop_requested());
  });
  {
    RawClient c(s.port());
    c.send(request("GET", "/"));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(sawHangup.get_future().get());
}

TEST(HttpServer, HoldsNoMoreConnectionsThanItsCap) {
  HttpServerOptions options;
  options.maxConnections = 4;
  {
    // Beyond the cap, the connection that has waited longest for a request makes room.
    Served s(echo, options);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawClient>(s.port()));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(idle[i]->waitClosed(10s)) << i;
    RawClient fresh(s.port());
    fresh.send(request("GET", "/"));
    EXPECT_EQ(fresh.read().body, "GET / ");
  }
  // When every connection is busy, a new one is refused until one ends.
  std::atomic<int> running{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  Served s(
      [&](Request& r, ResponseWriter& w) {
        if (r.rawPath() == "/wait") {
          ++running;
          released.wait();
        }
        (void)w.write("ok");
      },
      options);
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawClient>(s.port()));
    busy.back()->send(request("GET", "/wait"));
    while (running < i + 1) std::this_thread::sleep_for(5ms);
  }
  RawClient refused(s.port());
  EXPECT_TRUE(refused.waitClosed(10s));
  release.set_value();
  for (auto& c : busy) EXPECT_EQ(c->read().body, "ok");
  RawClient after(s.port());
  after.send(request("GET", "/"));
  EXPECT_EQ(after.read().body, "ok");
}

TEST(HttpServer, ABodyThatStopsComingGivesUpItsPlace) {
  HttpServerOptions options;
  options.maxConnections = 4;
  options.bodyStallTimeout = 300ms;
  Served s(echo, options);
  const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n";
  // Three bodies stop after their first byte; one goes on coming, a byte at a time.
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<RawClient>(s.port()));
    stalled.back()->send(head + "x");
  }
  RawClient slow(s.port());
  slow.send(head);
  std::thread trickle([&] {
    for (int i = 0; i < 16; ++i) {
      slow.send("y");
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  // Each new client takes the place of a stalled body; the fourth takes
  // that of the first new one, idle by then, not that of the body that
  // still comes.
  std::vector<std::unique_ptr<RawClient>> fresh;
  for (int i = 0; i < 4; ++i) {
    fresh.push_back(std::make_unique<RawClient>(s.port()));
    fresh.back()->send(request("GET", "/" + std::to_string(i)));
    EXPECT_EQ(fresh.back()->read().body, "GET /" + std::to_string(i) + " ") << i;
  }
  for (auto& c : stalled) EXPECT_TRUE(c->waitClosed(5s));
  EXPECT_TRUE(fresh.front()->waitClosed(5s));
  trickle.join();
  EXPECT_EQ(slow.read().body, "POST / " + std::string(16, 'y'));
}

// Every free descriptor of this process taken, under a lowered limit.
class DescriptorsTaken {
 public:
  explicit DescriptorsTaken(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsTaken() { release(); }
  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

TEST(HttpServer, AcceptWithoutDescriptorsWaitsAndServesOn) {
  Served s(echo);
  RawClient before(s.port());
  before.send(request("GET", "/before"));
  EXPECT_EQ(before.read().body, "GET /before ");
  {
    // Room for the client's socket alone: the server's accept finds none.
    DescriptorsTaken taken(1);
    RawClient starved(s.port());
    ASSERT_TRUE(starved.connected());
    starved.send(request("GET", "/starved"));
    // Long enough for the accept to fail, and fail again, while nothing is free.
    std::this_thread::sleep_for(100ms);
    taken.release();
    EXPECT_EQ(starved.read().body, "GET /starved ");
  }
  // The connection that was open before serves on as well.
  before.send(request("GET", "/after"));
  EXPECT_EQ(before.read().body, "GET /after ");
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
  common::Status st = s->shutdown();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), common::ErrorKind::kTimeout);
  EXPECT_TRUE(idle.waitClosed(5s));
  // ...and still gets its answer, closing the connection after it.
  release.set_value();
  auto late = busy.read();
  EXPECT_EQ(late.body, "late");
  EXPECT_TRUE(late.closed);
  EXPECT_FALSE(RawClient(s->port()).connected());
}

}  // namespace
}  // namespace kesto::http
