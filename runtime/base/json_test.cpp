#include <gtest/gtest.h>

#include "base/json_reader.h"

namespace kesto::base::json {
namespace {

TEST(JsonReader, ReadsTheFirstValueOfABody) {
  auto v = parseFirst(R"({"a":1} trailing {)");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["a"], 1);
  EXPECT_FALSE(parseFirst("").ok());
  EXPECT_FALSE(parseFirst("{\"a\":").ok());
  // A stored file holds exactly one value.
  EXPECT_FALSE(parseDocument(R"({"a":1} x)").ok());
  EXPECT_TRUE(parseDocument(" {\"a\":1}\n").ok());
  // Invalid UTF-8 inside a string reads as U+FFFD.
  auto bad = parseFirst("{\"t\":\"a\xff\"}");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ((*bad)["t"], "a\uFFFD");
}

TEST(JsonReader, ReadsALoneSurrogateAsTheReplacementCharacter) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"t":"a\ud800b"})", "a\uFFFDb"},
      {R"({"t":"\ud83d"})", "\uFFFD"},               // a string cut inside an emoji
      {R"({"t":"x\uDC00"})", "x\uFFFD"},             // a low half alone
      {R"({"t":"\ud83d\ude00"})", "😀"},              // a pair stays a pair
      {R"({"t":"\uD83D\uDE00\ud83d"})", "😀\uFFFD"},  // upper-case digits too
      {R"({"t":"\ud800\ud83d\ude00"})", "\uFFFD😀"},  // a high half before a pair
      {R"({"t":"\udc00\ud800"})", "\uFFFD\uFFFD"},   // halves in the wrong order
      {R"({"t":"\\ud800"})", "\\ud800"},             // an escaped backslash, no escape
      {R"({"t":"\\\ud800"})", "\\\uFFFD"},           // a backslash, then a lone half
      {R"({"\ud800":"k"})", ""},                     // keys as well
  };
  for (const auto& c : cases) {
    for (bool first : {true, false}) {
      auto v = first ? parseFirst(c.body) : parseDocument(c.body);
      ASSERT_TRUE(v.ok()) << c.body;
      if (c.want.empty()) {
        EXPECT_EQ((*v)["\uFFFD"], "k") << c.body;
      } else {
        EXPECT_EQ((*v)["t"], c.want) << c.body;
      }
    }
  }
  // An escape that is not one still fails the value.
  EXPECT_FALSE(parseFirst(R"({"t":"\ud80"})").ok());
  EXPECT_FALSE(parseFirst(R"({"t":"\ux800"})").ok());
}

TEST(JsonReader, RefusesNestingBeyondTheBound) {
  auto nested = [](size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
  };
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {nested(kMaxJSONDepth, "[", "1", "]"), true},
      {nested(kMaxJSONDepth + 1, "[", "1", "]"), false},
      {nested(kMaxJSONDepth, "{\"a\":", "1", "}"), true},
      {nested(kMaxJSONDepth + 1, "{\"a\":", "1", "}"), false},
      {"[" + nested(kMaxJSONDepth, "{\"a\":", "[]", "}") + "]", false},
      // Depth, not size: many values side by side pass.
      {"[" + nested(100000, "[],", "[]", "") + "]", true},
      // A body of nothing but openings is refused before it is read to its end.
      {std::string(size_t{50} * 1024 * 1024, '['), false},
  };
  for (const auto& c : cases) {
    for (bool first : {true, false}) {
      auto v = first ? parseFirst(c.body) : parseDocument(c.body);
      EXPECT_EQ(v.ok(), c.ok) << c.body.substr(0, 40) << " of " << c.body.size();
      if (!v.ok() && c.body.size() > 2 * kMaxJSONDepth) {
        EXPECT_EQ(v.error().message(), "invalid JSON: nested deeper than 512");
      }
    }
  }
}

}  // namespace
}  // namespace kesto::base::json
