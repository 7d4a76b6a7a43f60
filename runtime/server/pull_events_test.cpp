/*
 * Checks how PullEvents groups lines into chunks, using a fake clock and a writer that records
 * everything written between two flushes as one chunk. Each case sends progress lines at given
 * milliseconds, then the last line, and compares the lines per chunk. It also checks that no line
 * is lost and that the "done" line comes last.
 */
#include "server/pull_events.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/request.h"

namespace kesto::server {
namespace {

using namespace std::chrono_literals;

// The chunks a client would see: what was written between two flushes.
class ChunkRecorder : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int) override {}
  common::Status write(std::string_view data) override {
    pending_.append(data);
    return common::Ok();
  }
  common::Status flush() override {
    // A flush with nothing pending records no chunk, so empty flushes are not counted.
    if (!pending_.empty()) chunks.push_back(std::exchange(pending_, {}));
    return common::Ok();
  }
  std::vector<std::string> chunks;

 private:
  http::Headers headers_;
  std::string pending_;
};

// Each encoded line ends in one line feed, so counting '\n' counts lines.
size_t linesIn(const std::string& chunk) { return std::count(chunk.begin(), chunk.end(), '\n'); }

TEST(PullEvents, LinesWithinAFrameShareAChunkAndNoneIsHeldPastTheEnd) {
  struct Case {
    const char* name;
    std::vector<int> progressAtMs;  // when each progress line comes
    int lastAtMs;
    std::vector<size_t> linesPerChunk;
  };
  const Case cases[] = {
      // Full speed: the first line at once, then a chunk a frame, the rest with the end.
      {"a line a millisecond",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
       19,
       {1, 16, 3}},
      {"lines a frame apart", {0, 20, 40}, 60, {1, 1, 1, 1}},
      {"a pause lets the next line out at once", {0, 1, 2, 50, 51}, 52, {1, 3, 2}},
      {"no progress", {}, 5, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkRecorder w;
    std::chrono::steady_clock::time_point now{};
    // The clock lambda reads `now` by reference, so setting `now` before each call chooses the
    // time seen.
    PullEvents events(w, [&] { return now; });
    int64_t completed = 0;
    for (const int at : c.progressAtMs) {
      now = std::chrono::steady_clock::time_point(std::chrono::milliseconds(at));
      events.progress(
          common::json::MapObject().set("type", "progress").set("completed", ++completed));
    }
    now = std::chrono::steady_clock::time_point(std::chrono::milliseconds(c.lastAtMs));
    events.last(common::json::MapObject().set("type", "done"));

    std::vector<size_t> got;
    std::string all;
    for (const std::string& chunk : w.chunks) {
      got.push_back(linesIn(chunk));
      all += chunk;
    }
    EXPECT_EQ(got, c.linesPerChunk);
    // Every line, in order, and the end last.
    EXPECT_EQ(linesIn(all), c.progressAtMs.size() + 1);
    EXPECT_TRUE(all.ends_with("{\"type\":\"done\"}\n")) << all;
  }
}

}  // namespace
}  // namespace kesto::server
