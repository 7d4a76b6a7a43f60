#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace kesto::base::json {
namespace {

TEST(JsonWriter, EscapesLikeTheStoredFiles) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nfeed\ttab\rcr\\", R"("line\nfeed\ttab\rcr\\")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"中文😀", "\"中文😀\""},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
      {"cut\xe4\xbd", R"("cut\ufffd\ufffd")"},
      {std::string("nul\0", 4), R"("nul\u0000")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.in), c.want) << c.in;
}

TEST(JsonWriter, MapsSortKeysAndIndentLikeTheFiles) {
  const std::map<std::string, std::vector<int>> m{{"b", {1, 2}}, {"a", {}}, {"B", {3}}};
  EXPECT_EQ(encode(m), R"({"B":[3],"a":[],"b":[1,2]})");
  EXPECT_EQ(encodeIndented(m),
            "{\n  \"B\": [\n    3\n  ],\n  \"a\": [],\n  \"b\": [\n    1,\n    2\n  ]\n}");
  const std::map<std::string, int> empty;
  EXPECT_EQ(encodeIndented(empty), "{}");
  EXPECT_EQ(encodeLine(MapObject().set("type", "message").set("content", std::string("<b>"))),
            "{\"content\":\"\\u003cb\\u003e\",\"type\":\"message\"}\n");
}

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

TEST(JsonReader, BindsFieldsByNameThenCase) {
  struct Case {
    std::string body;
    bool ok;
    int64_t want;
  } cases[] = {
      {R"({"context_length":16384})", true, 16384},
      {R"({"Context_Length":8192})", true, 8192},
      {R"({"CONTEXT_LENGTH":1,"context_length":2})", true, 2},  // exact match wins
      {R"({"other":5})", true, 7},                              // missing: unchanged
      {R"({"context_length":null})", true, 7},                  // null: unchanged
      {R"({"context_length":"16384"})", false, 0},
      {R"({"context_length":1.5})", false, 0},
      {R"({"context_length":1e3})", false, 0},
      {R"({"context_length":true})", false, 0},
      {R"({"context_length":99999999999999999999})", false, 0},
  };
  for (const auto& c : cases) {
    auto v = parseFirst(c.body);
    ASSERT_TRUE(v.ok()) << c.body;
    int64_t got = 7;
    Status s = field(*v, "context_length", got);
    EXPECT_EQ(s.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.body;
    }
  }
}

TEST(JsonReader, DecodesListsAndMaps) {
  auto v = parseFirst(R"({"names":["a","b"],"none":null,"bad":[1],"m":{"x":1}})");
  ASSERT_TRUE(v.ok());
  std::vector<std::string> names{"keep"};
  EXPECT_TRUE(field(*v, "names", names).ok());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> none{"keep"};
  EXPECT_TRUE(field(*v, "none", none).ok());
  EXPECT_EQ(none, std::vector<std::string>{"keep"});
  std::vector<std::string> bad;
  EXPECT_FALSE(field(*v, "bad", bad).ok());
  std::map<std::string, int> m;
  EXPECT_TRUE(field(*v, "m", m).ok());
  EXPECT_EQ(m.at("x"), 1);
  EXPECT_TRUE(expectObject(Value()).ok());
  EXPECT_FALSE(expectObject(Value::array()).ok());
}

}  // namespace
}  // namespace kesto::base::json
