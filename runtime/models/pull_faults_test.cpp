// Pulls against a scripted repository that misbehaves on purpose.
#include <atomic>

#include <gtest/gtest.h>

#include "models/testing/pull_fixture.h"

namespace kesto::models::testing {
namespace {

using Step = std::function<void(const FaultRequest&, FaultConn&, std::string_view data)>;

// A step that answers with serveFile using the given options.
Step serve(ServeOptions o = ServeOptions()) {
  return
      [o](const FaultRequest& r, FaultConn& c, std::string_view data) { serveFile(c, r, data, o); };
}
Step status(int code) {
  ServeOptions o;
  o.status = code;
  return serve(o);
}
// Writes nothing on the connection, so the client gets no response head.
Step closeBeforeHead() {
  return [](const FaultRequest&, FaultConn&, std::string_view) {};
}
Step stall() {
  return [](const FaultRequest&, FaultConn& c, std::string_view) { c.stall(); };
}

class FaultPullTest : public PullTest {
 protected:
  // The server uses the fixture's test certificate, and the store is opened on a catalog whose
  // URLs point at it.
  void SetUp() override {
    PullTest::SetUp();
    server_ = std::make_unique<FaultServer>(world().pki.certFile, world().pki.keyFile);
    openStore(catalogAt(server_->url("")));
  }
  void TearDown() override {
    // The store is released before the server its catalog points at.
    store_.reset();
    server_.reset();
    PullTest::TearDown();
  }

  // Request n of a file (counted per path) runs steps[n], the last step repeating.
  void script(std::vector<Step> steps) {
    // The handler is copied into the server, so the per-path counts and their mutex are shared
    // through pointers and guarded against concurrent requests. For example, steps {503, serve}
    // answer the first request for a path with 503 and every later one with the file.
    auto counts = std::make_shared<std::map<std::string, int>>();
    auto mu = std::make_shared<std::mutex>();
    server_->setHandler([this, steps, counts, mu](const FaultRequest& r, FaultConn& c) {
      int n;
      {
        std::lock_guard lock(*mu);
        n = (*counts)[r.target]++;
      }
      // The last path segment picks the payload; any name other than the two listed gets the main
      // model.
      const std::string name = r.target.substr(r.target.rfind('/') + 1);
      const std::string& data = name == "small.gguf"    ? world().small
                                : name == "vision.gguf" ? world().vision
                                                        : world().model;
      steps[std::min<size_t>(n, steps.size() - 1)](r, c, data);
    });
  }

  // The Range header of each request for path, in the order received, with "" where none was sent.
  std::vector<std::string> rangesOf(const std::string& path) const {
    std::vector<std::string> out;
    for (const FaultRequest& r : server_->requests()) {
      if (r.target == path) out.push_back(r.header("range"));
    }
    return out;
  }

  std::unique_ptr<FaultServer> server_;
  int limit_ = 0;  // redirects before the file
};

TEST_F(FaultPullTest, OneStreamRecoversFromFaults) {
  // small.gguf takes the single stream, so its first request carries no Range header.
  const int64_t size = static_cast<int64_t>(world().small.size());
  const std::string half = std::to_string(size / 2);
  ServeOptions shortBody;
  // The body stops halfway, so the retry resumes from there; for a size of 1000 that is
  // bytes=500-.
  shortBody.stopAfter = size / 2;
  ServeOptions gzip;
  gzip.extraHeaders = "Content-Encoding: gzip\r\n";
  ServeOptions whole;
  whole.ignoreRange = true;
  ServeOptions wrongStart;
  wrongStart.contentRange = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
  ServeOptions noRange;
  noRange.omitContentRange = true;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> ranges;  // of every request, in order
  } cases[] = {
      {"503 then success", {status(503), serve()}, {"", ""}},
      {"a short body, then the rest", {serve(shortBody), serve()}, {"", "bytes=" + half + "-"}},
      {"a close before the head", {closeBeforeHead(), serve()}, {"", ""}},
      {"a stall", {stall(), serve()}, {"", ""}},
      {"200 to a resumed request", {serve(shortBody), serve(whole)}, {"", "bytes=" + half + "-"}},
      {"206 starting elsewhere",
       {serve(shortBody), serve(wrongStart), serve()},
       {"", "bytes=" + half + "-", "bytes=" + half + "-"}},
      {"206 without Content-Range",
       {serve(shortBody), serve(noRange), serve()},
       {"", "bytes=" + half + "-", "bytes=" + half + "-"}},
      {"gzip is stored as sent", {serve(gzip)}, {""}},
  };
  // Each case starts with fresh request records and its own script.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    script(c.steps);
    common::Status s = pull("small");
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_TRUE(file("small.gguf") == world().small);
    EXPECT_EQ(rangesOf("/small.gguf"), c.ranges);
    EXPECT_EQ(listing(), std::vector<std::string>{"small.gguf"});
    // The installed file is removed so that the next case pulls again.
    std::filesystem::remove(models_ + "/small.gguf");
  }
}

TEST_F(FaultPullTest, OneStreamFailures) {
  // Random bytes of the same length, so everything but the digest checks out.
  const std::string other = randomBytes(world().small.size(), 99);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string error;
    size_t requests;
  } cases[] = {
      {"404 is not retried", {status(404)}, "模型仓库返回 404 Scripted", 1},
      {"503 six times",
       {status(503)},
       "模型下载连续中断，已保留进度，请重试: 模型仓库返回 503 Scripted",
       6},
      {"wrong bytes",
       {[&](const FaultRequest& r, FaultConn& conn, std::string_view) {
         serveFile(conn, r, other);
       }},
       "模型校验失败：" + sha256Hex(other),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clearRequests();
    waits_.clear();
    script(c.steps);
    common::Status s = pull("small");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.error);
    // "503 six times" shows the retry loop giving up after six requests, while 404 and wrong bytes
    // are not retried.
    EXPECT_EQ(server_->requests().size(), c.requests);
    EXPECT_FALSE(exists("small.gguf"));
    // One recorded wait lies between each pair of consecutive requests.
    EXPECT_EQ(waits_.size(), c.requests - 1);
  }
  // Wrong bytes are dropped, so that the next pull starts clean.
  EXPECT_EQ(listing(), std::vector<std::string>{});
}

TEST_F(FaultPullTest, RedirectsAtMostTen) {
  // Each hop redirects to /hop/n+1 until hop reaches limit_, and then the file is served.
  server_->setHandler([&](const FaultRequest& r, FaultConn& c) {
    const int hop = r.target.starts_with("/hop/") ? std::stoi(r.target.substr(5)) : 0;
    if (hop < limit_) {
      c.send("HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(hop + 1) +
             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    serveFile(c, r, world().small);
  });
  // Exactly ten redirects still lead to the file; with eleven the pull fails.
  limit_ = 10;
  ASSERT_TRUE(pull("small").ok());
  EXPECT_TRUE(file("small.gguf") == world().small);
  // The request's headers go along every hop.
  for (const FaultRequest& r : server_->requests())
    EXPECT_EQ(r.header("accept-encoding"), "identity");

  std::filesystem::remove(models_ + "/small.gguf");
  limit_ = 11;
  common::Status s = pull("small");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("stopped after 10 redirects"), std::string::npos)
      << s.error().message();
}

TEST_F(FaultPullTest, RangedRoadAsksForEachByteOnce) {
  const int64_t size = static_cast<int64_t>(world().model.size());
  script({serve()});
  // With the image file cleared from the first catalog entry, pulling "vision" fetches only
  // model.gguf.
  std::vector<Model> only = catalogAt(server_->url(""));
  only[0].SupportsImage = false;
  only[0].VisionFilename.clear();
  store_.reset();
  openStore(only);
  ASSERT_TRUE(pull("vision").ok());
  EXPECT_TRUE(file("model.gguf") == world().model);
  // The probe asks for byte 0, then four ranges cover the file.
  std::vector<std::string> ranges = rangesOf("/model.gguf");
  std::sort(ranges.begin(), ranges.end());
  // Mirrors splitDownloadRanges with no prefix and four ranges. Both lists are sorted because
  // ranges finish in any order.
  const int64_t chunk = (size + 3) / 4;
  std::vector<std::string> want = {"bytes=0-0"};
  for (int64_t start = 0; start < size; start += chunk) {
    want.push_back("bytes=" + std::to_string(start) + "-" +
                   std::to_string(std::min(start + chunk - 1, size - 1)));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ranges, want);
  EXPECT_EQ(listing(), std::vector<std::string>{"model.gguf"});
}

TEST_F(FaultPullTest, RangedRoadFaults) {
  const int64_t size = static_cast<int64_t>(world().model.size());
  const int64_t chunk = (size + 3) / 4;
  std::vector<Model> only = catalogAt(server_->url(""));
  only[0].SupportsImage = false;
  only[0].VisionFilename.clear();
  store_.reset();
  openStore(only);

  // A range that stops early resumes at start + C with its own end.
  {
    auto cut = std::make_shared<std::atomic<bool>>(false);
    server_->clearRequests();
    server_->setHandler([&, cut](const FaultRequest& r, FaultConn& c) {
      ServeOptions o;
      // Only the first request for the second range is cut after 5000 bytes. exchange makes that
      // happen once, even with concurrent requests.
      if (r.header("range") ==
              "bytes=" + std::to_string(chunk) + "-" + std::to_string(2 * chunk - 1) &&
          !cut->exchange(true)) {
        o.stopAfter = 5000;
      }
      serveFile(c, r, world().model, o);
    });
    ASSERT_TRUE(pull("vision").ok());
    EXPECT_TRUE(file("model.gguf") == world().model);
    const std::vector<std::string> ranges = rangesOf("/model.gguf");
    // The retry asks for the rest of the second range, from chunk + 5000 to its own end.
    EXPECT_NE(
        std::find(ranges.begin(), ranges.end(),
                  "bytes=" + std::to_string(chunk + 5000) + "-" + std::to_string(2 * chunk - 1)),
        ranges.end());
    std::filesystem::remove(models_ + "/model.gguf");
  }

  // Answers that run on past the bytes asked for: the probe and each range
  // take what they asked for and no more, and nothing is asked twice.
  {
    ServeOptions o;
    o.overrun = 1000;
    script({serve(o)});
    server_->clearRequests();
    ASSERT_TRUE(pull("vision").ok());
    EXPECT_TRUE(file("model.gguf") == world().model);
    // One probe plus four ranges, so the overrun bytes caused no extra requests.
    EXPECT_EQ(rangesOf("/model.gguf").size(), 5u);
    std::filesystem::remove(models_ + "/model.gguf");
  }

  struct Case {
    const char* name;
    std::function<ServeOptions(const std::string& range)> options;
    std::string error;
  } cases[] = {
      {"a range answered 200",
       [](const std::string& range) {
         ServeOptions o;
         // The probe still gets its 206, but every range is answered 200. The message carries no
         // retry prefix, so this error is not retried.
         o.ignoreRange = range != "bytes=0-0";
         return o;
       },
       "模型仓库返回 200 OK"},
      {"a range whose total differs",
       [&](const std::string& range) {
         ServeOptions o;
         // Only the first range's Content-Range reports a total one byte larger. The mismatch is
         // retried until the range retry gives up.
         if (range == "bytes=0-" + std::to_string(chunk - 1)) {
           o.contentRange = "bytes 0-" + std::to_string(chunk - 1) + "/" + std::to_string(size + 1);
         }
         return o;
       },
       "模型分片连续中断，已保留进度，请重试: 模型仓库返回了不匹配的分片范围"},
      {"the size changed",
       [&](const std::string&) {
         ServeOptions o;
         // Every answer reports a total 10 bytes larger, so the probe's size check fails and its
         // own retry gives up.
         o.contentRange = "bytes 0-0/" + std::to_string(size + 10);
         return o;
       },
       "连接模型仓库连续中断，请重试: 模型文件大小已变化：目录为 " + std::to_string(size) +
           "，远端为 " + std::to_string(size + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->setHandler([&](const FaultRequest& r, FaultConn& conn) {
      serveFile(conn, r, world().model, c.options(r.header("range")));
    });
    common::Status s = pull("vision");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_FALSE(exists("model.gguf"));
    // Leftover part and chunk files are cleared so that the next case starts clean.
    for (const std::string& name : listing()) std::filesystem::remove(models_ + "/" + name);
  }

  // A corrupted chunk fails verification and leaves nothing to rejoin.
  server_->setHandler([&](const FaultRequest& r, FaultConn& c) { serveFile(c, r, world().model); });
  std::string bad = world().model.substr(0, static_cast<size_t>(chunk));
  // A full-size chunk for the first range with one bit flipped. Since it is full, it is joined as
  // it stands and fails verification.
  bad[17] ^= 1;
  std::ofstream(models_ + "/model.gguf.part.chunk-0-" + std::to_string(chunk - 1), std::ios::binary)
      << bad;
  server_->clearRequests();
  common::Status s = pull("vision");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().message().starts_with("模型校验失败：")) << s.error().message();
  // The message is the prefix followed by a 64-character hex digest.
  EXPECT_EQ(s.error().message().size(), std::string("模型校验失败：").size() + 64);
  EXPECT_EQ(listing(), std::vector<std::string>{});
  // The chunk that was full was not asked for again.
  for (const std::string& range : rangesOf("/model.gguf")) {
    // Apart from the probe, no request asks for the first range again.
    EXPECT_FALSE(range.starts_with("bytes=0-") && range != "bytes=0-0") << range;
  }
}

// Bytes that an earlier pull left are verified with the rest: on both roads a
// wrong byte in what is resumed refuses the file and leaves nothing to resume,
// while a repository that sends the whole file again replaces them.
TEST_F(FaultPullTest, VerificationCoversResumedBytes) {
  std::vector<Model> only = catalogAt(server_->url(""));
  only[0].SupportsImage = false;
  only[0].VisionFilename.clear();
  store_.reset();
  openStore(only);
  auto corrupt = [](std::string bytes) {
    // Flips one bit of the byte a third of the way in.
    bytes[bytes.size() / 3] ^= 0x40;
    return bytes;
  };
  const std::string& model = world().model;
  const std::string& small = world().small;
  // The ranges after a 3 MiB prefix are sized the way splitDownloadRanges sizes them: the
  // remaining bytes plus 3, divided by 4.
  const int64_t chunk = static_cast<int64_t>(model.size() - 3 * kMiB + 3) / 4;
  ServeOptions whole;
  whole.ignoreRange = true;
  struct Case {
    const char* name;
    std::string id;
    std::map<std::string, std::string> left;  // partial files and their bytes
    ServeOptions serve;
    std::string refusedWith;  // empty: the pull succeeds
  } cases[] = {
      {"one stream, a wrong byte in the part file",
       "small",
       {{"small.gguf.part", corrupt(small.substr(0, small.size() / 2))}},
       {},
       "模型校验失败：" +
           sha256Hex(corrupt(small.substr(0, small.size() / 2)) + small.substr(small.size() / 2))},
      {"one stream, the whole file sent again",
       "small",
       {{"small.gguf.part", corrupt(small.substr(0, small.size() / 2))}},
       whole,
       ""},
      {"ranges, a wrong byte in the prefix",
       "vision",
       {{"model.gguf.part", corrupt(model.substr(0, 3 * kMiB))}},
       {},
       "模型校验失败：" + sha256Hex(corrupt(model.substr(0, 3 * kMiB)) + model.substr(3 * kMiB))},
      {"ranges, a wrong byte in a half-done chunk",
       "vision",
       {{"model.gguf.part", model.substr(0, 3 * kMiB)},
        {"model.gguf.part.chunk-" + std::to_string(3 * kMiB + chunk) + "-" +
             std::to_string(3 * kMiB + 2 * chunk - 1),
         corrupt(model.substr(3 * kMiB + chunk, 1000))}},
       {},
       "模型校验失败："},
      {"ranges, a right prefix and a half-done chunk",
       "vision",
       {{"model.gguf.part", model.substr(0, 3 * kMiB)},
        {"model.gguf.part.chunk-" + std::to_string(3 * kMiB + chunk) + "-" +
             std::to_string(3 * kMiB + 2 * chunk - 1),
         model.substr(3 * kMiB + chunk, 1000)}},
       {},
       ""},
  };
  // Each case starts from an empty directory holding only its left-over files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : listing()) std::filesystem::remove(models_ + "/" + name);
    for (const auto& [name, bytes] : c.left) std::ofstream(models_ + "/" + name) << bytes;
    server_->clearRequests();
    server_->setHandler([&](const FaultRequest& r, FaultConn& conn) {
      serveFile(conn, r, c.id == "small" ? small : model, c.serve);
    });
    common::Status s = pull(c.id);
    const std::string installed = c.id == "small" ? "small.gguf" : "model.gguf";
    if (c.refusedWith.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().message();
      EXPECT_TRUE(file(installed) == (c.id == "small" ? small : model));
      EXPECT_EQ(listing(), std::vector<std::string>{installed});
      continue;
    }
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().message().starts_with(c.refusedWith)) << s.error().message();
    EXPECT_EQ(s.error().message().size(), std::string("模型校验失败：").size() + 64);
    // Nothing unverified is in place, and nothing is left to fail again.
    EXPECT_EQ(listing(), std::vector<std::string>{});
    // What was left was resumed, not fetched again.
    for (const std::string& range : rangesOf("/" + installed)) EXPECT_NE(range, "") << range;
  }
}

// The image file is present, so only model.gguf is pulled. Its full part file goes straight to
// verification, with no request and no progress report.
TEST_F(FaultPullTest, AFullPartFileNeedsNoRequest) {
  std::ofstream(models_ + "/model.gguf.part", std::ios::binary) << world().model;
  std::ofstream(models_ + "/vision.gguf", std::ios::binary) << "present";
  ASSERT_TRUE(pull("vision").ok());
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(file("model.gguf") == world().model);

  // Below the threshold the same case reports once.
  std::ofstream(models_ + "/small.gguf.part", std::ios::binary) << world().small;
  // The small file takes the single stream, which reports once even when nothing is fetched.
  ASSERT_TRUE(pull("small").ok());
  EXPECT_EQ(reports_.size(), 1u);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(FaultPullTest, RefusesAFileWithoutDigest) {
  std::vector<Model> cat = catalogAt(server_->url(""));
  // Index 1 is the entry for "small". Without a digest it is refused before any request.
  cat[1].SHA256.clear();
  store_.reset();
  openStore(cat);
  script({serve()});
  common::Status s = pull("small");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_FALSE(exists("small.gguf"));
}

TEST_F(FaultPullTest, ACancelDuringTheWaitEndsThePull) {
  script({status(503)});
  store_.reset();
  // A one-hour retry delay means the pull can only end early through cancellation.
  delay_ = std::chrono::hours(1);
  openStore(catalogAt(server_->url("")));
  std::stop_source stop;
  std::thread canceller([&] {
    while (server_->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Stops the pull once the first 503 has been answered, while the retry waits.
    stop.request_stop();
  });
  common::Status s = pull("small", &stop);
  canceller.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(common::ErrorKind::kCancelled));
  // The wait is cut short, so no second request is made.
  EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
}  // namespace kesto::models::testing
