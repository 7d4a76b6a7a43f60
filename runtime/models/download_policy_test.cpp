/*
 * Checks the download policy: Content-Range parsing, which errors are retried, the delay schedule,
 * and the retry loop with and without a stop. It also checks how a span is split into chunk files,
 * and joining and SHA-256 checking in a temporary directory. Retry delays are replaced by zero or
 * very long waits, so the loop's counting and cancelling can be seen without real sleeps.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "models/download.h"
#include "models/download_client.h"

namespace kesto::models {
namespace {

// The bad cases include two blanks after "bytes" and a leading "+", which leave text that
// from_chars rejects, and a total of 20 digits, which overflows int64.
TEST(DownloadPolicy, ParsesContentRange) {
  struct Case {
    bool present;
    std::string value;
    bool ok;
    int64_t start, end, total;
  } cases[] = {
      {true, "bytes 0-99/1000", true, 0, 99, 1000},
      {true, "bytes 5-5/6", true, 5, 5, 6},
      {false, "", false, 0, 0, 0},
      {true, "bytes", false, 0, 0, 0},
      {true, "Bytes 0-1/2", false, 0, 0, 0},
      {true, "bytes 0-1/*", false, 0, 0, 0},
      {true, "bytes */100", false, 0, 0, 0},
      {true, "bytes 0-1-2/3", false, 0, 0, 0},
      {true, "bytes 0-1/2/3", false, 0, 0, 0},
      {true, "bytes  0-1/2", false, 0, 0, 0},
      {true, "bytes +0-1/2", false, 0, 0, 0},
      {true, "bytes 0-1/99999999999999999999", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = parseContentRange(c.present, c.value);
    // A failing case only needs ok() to be false. Its numbers are compared only when parsing
    // succeeds.
    ASSERT_EQ(got.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->start, c.start);
    EXPECT_EQ(got->end, c.end);
    EXPECT_EQ(got->total, c.total);
  }
}

// badRange is a repository error with no code, so it falls through to the general rule and is
// retried. 200 and 302 carry codes outside 408, 429 and 5xx, so they are not retried.
TEST(DownloadPolicy, TellsWhatToRetry) {
  const common::Error transport = common::Transport("connection refused");
  const common::Error badRange = common::Repository("模型仓库返回了无效的分片范围");
  const common::Error file = common::FileSystem("open x: permission denied");
  struct Case {
    common::Error err;
    bool retry;
  } cases[] = {
      {downloadHTTPError(503, "503 Service Unavailable"), true},
      {downloadHTTPError(500, "500 Internal Server Error"), true},
      {downloadHTTPError(408, "408 Request Timeout"), true},
      {downloadHTTPError(429, "429 Too Many Requests"), true},
      {downloadHTTPError(404, "404 Not Found"), false},
      {downloadHTTPError(416, "416 Range Not Satisfiable"), false},
      {downloadHTTPError(200, "200 OK"), false},
      {downloadHTTPError(302, "302 Found"), false},
      // Wrapping keeps what the rule looks at.
      {downloadHTTPError(503, "503 x").wrap("outer: "), true},
      {downloadHTTPError(404, "404 x").wrap("outer: "), false},
      {transport, true},
      {badRange, true},
      {file, false},
      {file.wrap("outer: "), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.message());
    EXPECT_EQ(isRetryableDownloadError(c.err), c.retry);
  }
  EXPECT_EQ(downloadHTTPError(503, "503 Service Unavailable").message(),
            "模型仓库返回 503 Service Unavailable");
}

// A zero delay makes waitForRetry return at once. Six attempts ask for delays 1 through 5 only,
// since there is no wait after the last attempt. The final error gets the prefix and keeps code
// 503.
TEST(DownloadPolicy, RetriesSixTimesWithGrowingWaits) {
  using std::chrono::milliseconds;
  const std::vector<milliseconds> waits = {downloadRetryDelay(1), downloadRetryDelay(2),
                                           downloadRetryDelay(3), downloadRetryDelay(4),
                                           downloadRetryDelay(5)};
  EXPECT_EQ(waits,
            (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                       milliseconds(8000), milliseconds(8000)}));

  std::vector<int> asked;
  int attempts = 0;
  std::stop_source stop;
  common::Status s = retryDownload(
      stop.get_token(),
      [&](int n) {
        asked.push_back(n);
        return milliseconds(0);
      },
      "连续中断: ",
      [&]() -> common::Status {
        ++attempts;
        return downloadHTTPError(503, "503 Service Unavailable");
      });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(attempts, 6);
  EXPECT_EQ(asked, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(s.error().message(), "连续中断: 模型仓库返回 503 Service Unavailable");
  EXPECT_EQ(s.error().code(), 503);

  // Not retried: the first failure is the result, unchanged.
  attempts = 0;
  // 404 is not retryable, so there is one attempt and no prefix is added.
  s = retryDownload(
      stop.get_token(), [](int) { return milliseconds(0); }, "x: ",
      [&]() -> common::Status {
        ++attempts;
        return downloadHTTPError(404, "404 Not Found");
      });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(s.error().message(), "模型仓库返回 404 Not Found");
}

// After the first Transport failure the loop sleeps for an hour. The stop arrives after 50 ms,
// wakes the sleep and ends the loop with kCancelled after a single attempt.
TEST(DownloadPolicy, AStopEndsTheWaitAndTheLoop) {
  std::stop_source stop;
  int attempts = 0;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  common::Status s = retryDownload(
      stop.get_token(), [](int) { return std::chrono::hours(1); }, "x: ",
      [&]() -> common::Status {
        ++attempts;
        return common::Transport("reset");
      });
  canceller.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(common::ErrorKind::kCancelled));
  EXPECT_EQ(attempts, 1);
  // A zero wait returns Ok even though a stop was requested, because the stop is checked only when
  // sleeping.
  EXPECT_TRUE(waitForRetry(stop.get_token(), std::chrono::milliseconds(0)).ok());
}

// The span runs from `from` up to but not including `to`, in at most 4 pieces. As the cases show,
// each piece but the last holds the length divided by 4, rounded up: 10 bytes give 3, 3, 3 and 1.
// Each path ends in ".chunk-START-END".
TEST(DownloadPolicy, SplitsRanges) {
  struct Case {
    int64_t from, to;
    std::vector<std::pair<int64_t, int64_t>> want;
  } cases[] = {
      {0, 10, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}},
      {0, 5, {{0, 1}, {2, 3}, {4, 4}}},
      {0, 3, {{0, 0}, {1, 1}, {2, 2}}},
      {7, 10, {{7, 7}, {8, 8}, {9, 9}}},
      {10, 10, {}},
      {0, 8, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    const auto ranges = splitDownloadRanges("/m/F.part", c.from, c.to, 4);
    ASSERT_EQ(ranges.size(), c.want.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].start, c.want[i].first);
      EXPECT_EQ(ranges[i].end, c.want[i].second);
      EXPECT_EQ(ranges[i].path, "/m/F.part.chunk-" + std::to_string(c.want[i].first) + "-" +
                                    std::to_string(c.want[i].second));
    }
  }
}

TEST(DownloadPolicy, VerifiesAndJoins) {
  char tmpl[] = "/tmp/kesto-verify-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string part = dir + "/F.part";
  std::ofstream(part) << "ab";
  // The part file holds "ab", and the single chunk covers byte 2, which holds "c". Joining gives
  // "abc" in the .assembling file, and abc is the SHA-256 of those bytes.
  const auto ranges = splitDownloadRanges(part, 2, 3, 4);
  std::ofstream(ranges[0].path) << "c";
  ASSERT_TRUE(assembleDownload(part + ".assembling", part, ranges).ok());

  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(verifySHA(part + ".assembling", abc).ok());
  std::string upper = abc;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The digest check is case-sensitive, so upper-case hex fails. The message names the lower-case
  // digest of the file.
  common::Status s = verifySHA(part + ".assembling", upper);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "模型校验失败：" + abc);
  EXPECT_TRUE(verifySHA(dir + "/missing", abc).error().is(common::ErrorKind::kFileSystem));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kesto::models
