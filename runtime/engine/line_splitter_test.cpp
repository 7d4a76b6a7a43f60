/*
 * Checks LineSplitter with pieces that split lines and carriage returns anywhere, and with lines
 * at, just over and well over the limit.
 */
#include "engine/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesto::engine {
namespace {

// Each case feeds its pieces in order and then calls finish. Only a carriage return right before a
// line feed is dropped.
TEST(LineSplitter, CutsLinesAcrossPieces) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  } cases[] = {
      {"CRLF and LF", {"a\r\nb\nc"}, {"a", "b", "c"}},
      {"line split across pieces", {"da", "ta: x", "\r", "\n", "\n"}, {"data: x", ""}},
      {"lone CR inside a line stays", {"a\rb\n"}, {"a\rb"}},
      {"no last line", {"a\n"}, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    auto onLine = [&](std::string_view line) {
      got.emplace_back(line);
      return common::Ok();
    };
    LineSplitter s(64);
    for (const std::string& p : c.pieces) ASSERT_TRUE(s.feed(p, onLine).ok());
    ASSERT_TRUE(s.finish(onLine).ok());
    EXPECT_EQ(got, c.want);
  }
}

TEST(LineSplitter, RefusesLinesOverTheLimit) {
  auto ignore = [](std::string_view) { return common::Ok(); };
  {
    LineSplitter s(8);
    // The carriage return is dropped before the 8-byte check. The next line, fed in two pieces,
    // holds exactly 8 bytes at finish.
    EXPECT_TRUE(s.feed("12345678\r\n", ignore).ok());  // exactly the limit
    EXPECT_TRUE(s.feed("1234", ignore).ok());
    EXPECT_TRUE(s.feed("5678", ignore).ok());
    EXPECT_TRUE(s.finish(ignore).ok());
  }
  {
    LineSplitter s(8);
    EXPECT_TRUE(s.feed("12345", ignore).ok());
    // 5 pending plus 5 new makes 10, over the 9 allowed while a line waits for its feed.
    EXPECT_FALSE(s.feed("67890", ignore).ok());  // no line feed yet, already too long
  }
  {
    LineSplitter s(8);
    EXPECT_FALSE(s.feed("123456789\n", ignore).ok());
  }
}

}  // namespace
}  // namespace kesto::engine
