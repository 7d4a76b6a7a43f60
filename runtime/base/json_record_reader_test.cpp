/*
 * Tests readRecord, readRecordPieces and readDocument against the rules for binding JSON bodies to
 * records. Each record type names its keys in a describeFields overload. A shared table,
 * bodyCases, lists what each body binds or that it fails. The whole-text reader is checked against
 * that table. Every body, plus several longer than 3 MiB, is then read again in pieces of several
 * sizes and must give the same outcome text, error message included.
 */
#include "base/json_record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/testing/pieces_reader.h"

namespace kesto::base::json {
namespace {

using testing::piecesOf;

struct Part {
  std::string Name;
  int64_t Size = 0;
};
// Chained field calls bind each JSON key to a member; keys absent from a body leave the member as
// it was.
void describeFields(RecordFields& f, Part& out) {
  f.field("name", out.Name).field("size", out.Size);
}

struct Body {
  std::string Text;
  // A non-zero default lets the cases tell a field left untouched from one set to zero.
  int Count = 7;
  bool Flag = false;
  std::vector<std::string> Tags;
  std::optional<Part> One;
  std::vector<Part> Many;  // two kept
};
// The 2 passed for "many" keeps only the first two items, which the cases with three or four items
// check.
void describeFields(RecordFields& f, Body& out) {
  f.field("text", out.Text)
      .field("count", out.Count)
      .field("flag", out.Flag)
      .field("tags", out.Tags)
      .field("one", out.One)
      .field("many", out.Many, 2);
}

struct BodyCase {
  std::string body;
  bool ok;
  std::string text = "";
  // Matches Body's own default, so a case that names no count expects the field untouched.
  int count = 7;
  std::vector<std::string> tags = {};
  std::optional<std::string> one = std::nullopt;
  std::vector<std::string> many = {};
};

// Bodies of every kind, good and bad, with what each binds.
std::vector<BodyCase> bodyCases() {
  // Members a case leaves out take BodyCase defaults, meaning the field keeps its initial value:
  // {"Text":"folded"} expects count 7, no tags, no one and no many.
  return {
      {R"({"text":"a","count":3,"tags":["x","y"]})", true, "a", 3, {"x", "y"}},
      {R"({"Text":"folded"})", true, "folded"},
      {R"({"TEXT":"1","text":"2","TeXt":"3"})", true, "2"},  // an exact key wins
      {R"({"text":"a","text":"b"})", true, "b"},             // else the later one
      {R"({"count":null,"text":null,"one":null})", true},    // null: unchanged
      {R"({"other":[1,{"deep":[[[]]]},"s"],"text":"t"})", true, "t"},
      {R"({"one":{"name":"n","size":1}})", true, "", 7, {}, "n"},
      {R"({"many":[{"name":"a"},{"name":"b"},{"name":"c"},{}]})", true, "", 7, {}, {}, {"a", "b"}},
      {R"({"text":"t"} trailing {)", true, "t"},
      {"null", true},
      {std::string(R"({"text":"a\ud83db","bad":")") + "\xff\"}", true, "a\uFFFDb"},
      {R"({"text":"a\n\u00e9\ud83d\ude00\/\ud83d\ud83d\ude00"})", true, "a\né😀/\uFFFD😀"},
      {"{\"other\":\"\xff\xfe\",\"\xff\":1,\"text\":\"\xff\xe4\xb8\xad\"}", true, "\uFFFD中"},
      {"\xEF\xBB\xBF{\"text\":\"b\"}", true, "b"},
      {R"({"other":1e-400,"text":"t"})", true, "t"},
      {R"({"other":1e400})", false},
      {"{\"text\":\"a\x01\"}", false},
      {R"({"text":"\x"})", false},
      {R"({"other":"\u12"})", false},
      {R"({"other":-})", false},
      {R"({"other":01})", false},
      {R"({"text":"t",})", false},
      {R"({"count":2147483648})", false},
      {R"({"count":-2147483648})", true, "", -2147483647 - 1},
      {R"({"count":1.0})", false},
      {R"({"count":"1"})", false},
      {R"({"text":1})", false},
      {R"({"flag":"true"})", false},
      {R"({"tags":"x"})", false},
      {R"({"tags":["x",1]})", false},
      {R"({"one":[]})", false},
      {R"({"one":"x"})", false},
      {R"({"many":[{},{},{"size":"big"}]})", false},  // a dropped item is still checked
      {R"({"many":[1]})", false},
      {"[]", false},
      {R"("text")", false},
      {"", false},
      {R"({"text":)", false},
  };
}

TEST(JsonRecordReader, BindsTheBodyByTheDecoderRules) {
  for (const auto& c : bodyCases()) {
    Body got;
    common::Status s = readRecord(c.body, got);
    EXPECT_EQ(s.ok(), c.ok) << c.body;
    // When either side failed the mismatch is already reported, and the fields hold nothing worth
    // comparing.
    if (!s.ok() || !c.ok) continue;
    EXPECT_EQ(got.Text, c.text) << c.body;
    EXPECT_EQ(got.Count, c.count) << c.body;
    EXPECT_EQ(got.Tags, c.tags) << c.body;
    // Only Name is compared, so presence and the bound name of One are checked together.
    EXPECT_EQ(got.One ? std::optional(got.One->Name) : std::nullopt, c.one) << c.body;
    std::vector<std::string> many;
    for (const Part& p : got.Many) many.push_back(p.Name);
    EXPECT_EQ(many, c.many) << c.body;
  }
  Body got;
  // The same "null" body the table accepts must fail once kRefused is passed.
  EXPECT_FALSE(readRecord("null", got, NullBody::kRefused).ok());
  EXPECT_EQ(readRecord(R"({"text":5})", got).error().message(),
            "field text: json: cannot unmarshal number into a value of type string");
  // A nested failure prefixes each enclosing field in turn, outermost first.
  EXPECT_EQ(readRecord(R"({"many":[{},{"size":true}]})", got).error().message(),
            "field many: field size: json: cannot unmarshal bool into a value of type int64");
}

// What reading a body gives, as text: the record's fields, or the failure.
std::string outcome(const common::Status& s, const Body& got) {
  // The length before the text keeps a text holding ';' from matching some other split of the
  // fields.
  if (!s) return "error: " + s.error().message();
  std::string out = std::to_string(got.Text.size()) + ":" + got.Text + ";" +
                    std::to_string(got.Count) + ";" + (got.Flag ? "flag;" : ";");
  for (const std::string& tag : got.Tags) out += tag + ",";
  out += ";" + (got.One ? got.One->Name + "/" + std::to_string(got.One->Size) : "-") + ";";
  for (const Part& p : got.Many) out += p.Name + "/" + std::to_string(p.Size) + ",";
  return out;
}

// A body read as it comes binds what the body held whole binds, and fails
// where that fails, however the body is cut: texts that span the reader's
// buffer, kept or skipped, included.
TEST(JsonRecordReader, ReadsABodyAsItComesAsItReadsItWhole) {
  std::vector<std::string> bodies;
  for (const BodyCase& c : bodyCases()) bodies.push_back(c.body);
  // Invalid bytes, cut-short sequences, a lone surrogate escape and a plain escape, repeated until
  // past 3 MiB, so the text is longer than the reader's buffer.
  std::string invalidAndEscapes;
  while (invalidAndEscapes.size() < (3 << 20)) invalidAndEscapes += "\xff\xe4\xb8\\ud800\\n\xc3中";
  const std::string upload(3 << 20, 'A');
  bodies.push_back(R"({"text":")" + invalidAndEscapes + R"(","tags":["x"]})");
  bodies.push_back(R"({"other":")" + invalidAndEscapes + R"(","text":"t"})");
  bodies.push_back(R"({"many":[{"name":")" + upload + R"(","size":3},{"name":"b"}],"count":1})");
  // The table accepts text after the root value, so a stray brace behind 3 MiB of spaces must be
  // accepted in pieces too.
  bodies.push_back(R"({"text":"t"})" + std::string(3 << 20, ' ') + "{");
  bodies.push_back("{\"" + invalidAndEscapes + R"(":1,"text":"t"})");
  bodies.push_back(R"({"text":")" + invalidAndEscapes);  // never closed
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    Body whole;
    // The whole read is the reference, so every piece size must reproduce both its successes and
    // its error messages.
    const std::string expected = outcome(readRecord(body, whole), whole);
    const bool isLong = body.size() > (1 << 20);
    // Cuts of 1, 3 and 7 bytes split characters, escapes and numbers at every offset; 4096 and the
    // whole size take a few large reads.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, body.size()}) {
      // A 3 MiB body in 1-byte pieces would take millions of reads.
      if (isLong && piece < 4096) continue;  // cuts everywhere in the short bodies suffice
      SCOPED_TRACE(piece);
      Body got;
      EXPECT_EQ(outcome(readRecordPieces(piecesOf(body, piece), got), got), expected);
    }
  }
  Body got;
  EXPECT_FALSE(readRecordPieces(piecesOf("null", 1), got, NullBody::kRefused).ok());
}

TEST(JsonRecordReader, RefusesNestingBeyondTheBoundEvenWhereNothingIsKept) {
  // nested(d) opens d arrays inside one object under a key no field names, so the depth is checked
  // even for values that are skipped.
  auto nested = [](size_t depth) {
    return "{\"other\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  Body got;
  // One array fewer than the bound passes; one more fails with the message below.
  EXPECT_TRUE(readRecord(nested(kMaxJSONDepth - 1), got).ok());
  auto deep = readRecord(nested(kMaxJSONDepth), got);
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "invalid JSON: nested deeper than 512");
}

struct Settings {
  int64_t ContextLength = 7;
};
void describeFields(RecordFields& f, Settings& out) {
  f.field("context_length", out.ContextLength);
}

// Keys match exactly first, then ignoring case; an integer field refuses strings, fractions,
// exponents, booleans and values beyond int64.
TEST(JsonRecordReader, BindsFieldsByNameThenCase) {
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
    Settings got;
    common::Status s = readRecord(c.body, got);
    EXPECT_EQ(s.ok(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(got.ContextLength, c.want) << c.body;
    }
  }
}

// Names and None start non-empty, so replacing a list can be told apart from keeping it.
struct Lists {
  std::vector<std::string> Names{"keep"};
  std::vector<std::string> None{"keep"};
  std::vector<std::string> Bad;
  std::map<std::string, int> M;
};
void describeFields(RecordFields& f, Lists& out) {
  f.field("names", out.Names).field("none", out.None).field("bad", out.Bad).field("m", out.M);
}

TEST(JsonRecordReader, DecodesListsAndMaps) {
  Lists got;
  ASSERT_TRUE(readRecord(R"({"names":["a","b"],"none":null,"m":{"x":1}})", got).ok());
  EXPECT_EQ(got.Names, (std::vector<std::string>{"a", "b"}));
  // A null list keeps its earlier contents rather than emptying them.
  EXPECT_EQ(got.None, std::vector<std::string>{"keep"});
  EXPECT_EQ(got.M.at("x"), 1);
  // One wrongly typed element fails the whole record.
  EXPECT_FALSE(readRecord(R"({"bad":[1]})", got).ok());
  std::map<std::string, int> stored;
  // readDocument binds a bare map, accepting a null root but refusing an array.
  EXPECT_TRUE(readDocument("null", stored).ok());
  EXPECT_FALSE(readDocument("[]", stored).ok());
}

}  // namespace
}  // namespace kesto::base::json
