/*
 * Checks the writer's output against fixed text: escapes for HTML characters, control bytes, line
 * separators and invalid UTF-8, byte-sorted map keys, and the compact and two-blank forms.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace common::json {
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
  // Upper-case "B" sorts before "a" because keys compare as bytes.
  const std::map<std::string, std::vector<int>> m{{"b", {1, 2}}, {"a", {}}, {"B", {3}}};
  EXPECT_EQ(encode(m), R"({"B":[3],"a":[],"b":[1,2]})");
  // Empty arrays stay [] on one line; filled ones put each item on its own line, two blanks per
  // depth.
  EXPECT_EQ(encodeIndented(m),
            "{\n  \"B\": [\n    3\n  ],\n  \"a\": [],\n  \"b\": [\n    1,\n    2\n  ]\n}");
  const std::map<std::string, int> empty;
  EXPECT_EQ(encodeIndented(empty), "{}");
  // MapObject sorts its keys too, so "content" precedes "type".
  EXPECT_EQ(encodeLine(MapObject().set("type", "message").set("content", std::string("<b>"))),
            "{\"content\":\"\\u003cb\\u003e\",\"type\":\"message\"}\n");
}

}  // namespace
}  // namespace common::json
