// The scanner reading a text piece by piece against the same text held whole,
// and that against the tree reader the stored files were written against: the
// same records, events and failures for every text, however the text is cut.
#include "base/json_scanner.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "base/json_record_reader.h"
#include "base/testing/pieces_reader.h"

namespace kesto::base::json {
namespace {

using testing::piecesOf;

// One entry of a node's list; describeFields below maps the JSON keys "text" and "size" onto its
// members.
struct Leaf {
  std::string Text;
  int64_t Size = 0;
};
// Each chained field call tells the record reader which key fills which member.
void describeFields(RecordFields& f, Leaf& out) {
  f.field("text", out.Text).field("size", out.Size);
}

// One stored record: a name plus the Leaf records read from its "leaves" array.
struct Node {
  std::string Name;
  std::vector<Leaf> Leaves;
};
void describeFields(RecordFields& f, Node& out) {
  f.field("name", out.Name).field("leaves", out.Leaves);
}

// The records as raw bytes: an invalid byte kept would show here, where an
// encoder would hide it behind its own replacement.
std::string dump(const std::map<std::string, Node>& nodes) {
  std::string out;
  // Each string is length-prefixed, so "one" becomes "3:one;" and a string holding ';' or a raw
  // byte cannot merge with its neighbour.
  auto put = [&](const std::string& s) { out += std::to_string(s.size()) + ":" + s + ";"; };
  // The map iterates in key order, so two equal stores give the same dump.
  for (const auto& [key, node] : nodes) {
    put(key);
    put(node.Name);
    for (const Leaf& leaf : node.Leaves) {
      put(leaf.Text);
      out += std::to_string(leaf.Size) + ";";
    }
    out += "\n";
  }
  return out;
}

// What reading `text` gives: the records, or the failure's text.
std::string outcome(const common::Status& s, const std::map<std::string, Node>& nodes) {
  // A failure becomes "error: " plus its message, so readers that fail with different texts
  // compare unequal.
  return s ? dump(nodes) : "error: " + s.error().message();
}

// The reference reading: the records reader over the whole text held at once.
std::string readWhole(std::string_view text) {
  std::map<std::string, Node> nodes;
  const common::Status s = readDocument(text, nodes);
  return outcome(s, nodes);
}

// piecesOf hands out the text at most `piece` bytes per call, and the result string compares
// directly with readWhole's.
std::string readInPieces(std::string_view text, size_t piece) {
  const ReadPiece read = piecesOf(text, piece);
  std::map<std::string, Node> nodes;
  const common::Status s = readDocumentPieces(read, nodes);
  return outcome(s, nodes);
}

// Pastes `name` raw into a one-record store, so node("x") is {"k":{"name":"x","leaves":[]}} and
// any escape or byte in it reaches the parser as written.
std::string node(std::string_view name) {
  return R"({"k":{"name":")" + std::string(name) + R"(","leaves":[]}})";
}

struct Case {
  const char* name;
  std::string text;
};

// Stored texts of every kind, good and bad.
std::vector<Case> storedTexts() {
  // Three MiB of plain bytes, above the 1 MiB line past which the tests skip the smallest pieces.
  const std::string big(3 << 20, 'x');
  std::string bigWide;
  while (bigWide.size() < (3 << 20)) bigWide += "本地模型 \\n 𝄞 é";
  return {
      {"a store of two nodes",
       R"({"a":{"name":"one","leaves":[{"text":"t","size":12},{"text":"","size":0}]},)"
       R"("b":{"name":"two","leaves":[]}})"},
      {"indented as the stored files are",
       "{\n  \"a\": {\n    \"name\": \"x\",\n    "
       "\"leaves\": [\n      {\n        \"size\": 3\n"
       "      }\n    ]\n  }\n}"},
      {"null root", "null"},
      {"null record and null list", R"({"a":null,"b":{"name":null,"leaves":null}})"},
      {"empty object", " {} \r\n\t"},
      {"a later key wins", R"({"a":{"name":"x"},"a":{"name":"y"}})"},
      {"folded and unknown keys",
       R"({"a":{"NAME":"x","name":"y","Name":"z","more":[1,{"q":[]}]}})"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"broken byte-order mark", "\xEF\xBB{}"},
      {"simple escapes", node(R"(\"\\\/\b\f\n\r\t)")},
      {"unicode escapes", node(R"(\u0000\u00e9\u4E2D\u2028\ud834\udd1e)")},
      {"lone high surrogate", node(R"(a\ud83db)")},
      {"lone low surrogate", node(R"(\ude00)")},
      {"high before high and low", node(R"(\ud83d\ud83d\ude00)")},
      {"high before another escape", node(R"(\ud83d\u0041\ud83d\n)")},
      {"high at the string's end", node(R"(\ud83d)")},
      {"escaped backslash before u", node(R"(\\ud83d)")},
      {"surrogate escape in a key", R"({"\udc00":{}})"},
      {"raw unicode of every width", node("é中𝄞")},
      {"invalid bytes", node("a\x80"
                             "b\xC0\x80"
                             "c\xED\xA0\x80"
                             "d\xF5"
                             "e\xE4\xB8"
                             "f\xFF")},
      {"truncated sequence before the quote", node("\xF0\x9D\x84")},
      {"invalid byte in a key", "{\"\xFF\":{}}"},
      {"invalid byte outside strings", "{\"a\":{}\xFF}"},
      {"control byte in a string", node("a\x01")},
      {"bad escape", node(R"(\x)")},
      {"bad unicode escape", node(R"(\u12G4)")},
      {"high before a bad escape", node(R"(\ud83d\uZZZZ)")},
      {"numbers", R"({"a":{"leaves":[{"size":-0},{"size":9223372036854775807},)"
                  R"({"size":-9223372036854775808}]}})"},
      {"number too big for the field", R"({"a":{"leaves":[{"size":9223372036854775808}]}})"},
      {"number beyond 64 bits", R"({"a":{"leaves":[{"size":18446744073709551616}]}})"},
      {"fraction into a whole field", R"({"a":{"leaves":[{"size":1.0}]}})"},
      {"skipped numbers", R"({"a":{"x":[0,-1,1.5e3,2E-2,1e-400,-12.5E+3]}})"},
      {"infinite number", R"({"a":{"x":1e400}})"},
      {"leading zero", R"({"a":{"x":01}})"},
      {"bare minus", R"({"a":{"x":-}})"},
      {"fraction without digits", R"({"a":{"x":1.}})"},
      {"exponent without digits", R"({"a":{"x":1e+}})"},
      {"literals", R"({"a":{"x":[true,false,null]}})"},
      {"broken literal", R"({"a":{"x":tru}})"},
      {"wrong type with its field path", R"({"a":{"leaves":[{"text":5}]}})"},
      {"a list at the root", "[]"},
      {"a string where a record goes", R"({"a":"x"})"},
      {"nesting too deep", "{\"a\":{\"x\":" + std::string(600, '[') + std::string(600, ']') + "}}"},
      {"nesting at the limit",
       "{\"a\":{\"x\":" + std::string(509, '[') + std::string(509, ']') + "}}"},
      {"empty text", ""},
      {"only white space", "  \n"},
      {"trailing data", "{} {}"},
      {"trailing comma", R"({"a":{},})"},
      {"missing colon", R"({"a" {}})"},
      {"unterminated string", R"({"a":{"name":"x)"},
      {"unterminated object", R"({"a":{})"},
      {"a big plain string", node(big)},
      {"a big string of every kind", node(bigWide)},
  };
}

TEST(JsonPieceParser, ReadsWhatTheWholeTextReaderReads) {
  for (const auto& c : storedTexts()) {
    SCOPED_TRACE(c.name);
    const std::string expected = readWhole(c.text);
    // Texts over 1 MiB skip the pieces of 1 to 7 bytes, since cutting 3 MiB into single bytes
    // takes millions of reads.
    const bool isLong = c.text.size() > (1 << 20);
    // Pieces of 1 to 7 bytes cut inside every escape, character and literal; 4096 is a usual
    // buffer; the last size hands over the whole text in one piece.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, c.text.size()}) {
      if (isLong && piece < 4096) continue;  // cuts everywhere in the small texts suffice
      SCOPED_TRACE(piece);
      EXPECT_EQ(readInPieces(c.text, piece), expected);
    }
  }
}

// The read hands out "{" and then fails; the failure must come back with its own message and kind,
// not as a syntax error over the truncated text.
TEST(JsonPieceParser, ReadFailureIsGivenAsItStands) {
  int calls = 0;
  const ReadPiece read = [&](char* into, size_t) -> common::Result<size_t> {
    if (calls++ == 0) {
      into[0] = '{';
      return size_t{1};
    }
    return common::FileSystem("read chats.json: input/output error");
  };
  std::map<std::string, Node> nodes;
  const common::Status s = readDocumentPieces(read, nodes);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "read chats.json: input/output error");
  EXPECT_TRUE(s.error().is(common::ErrorKind::kFileSystem));
}

// The events a listener is handed, as text: one that keeps strings or not,
// and tells keys apart by their first `keyBytes` bytes.
class Recorder : public JsonEvents {
 public:
  // Logs each event as text with ';' after it, so two event sequences compare as strings.
  Recorder(bool keepText, size_t keyBytes) : keepText_(keepText), keyBytes_(keyBytes) {}
  const std::string& log() const { return log_; }

  bool null() override { return put("null"); }
  bool boolean(bool v) override { return put(v ? "true" : "false"); }
  // The prefixes tell the kinds apart: integer 5 logs "i5;" and the string "ab" logs "s2:ab;".
  bool integer(int64_t v) override { return put("i" + std::to_string(v)); }
  bool unsignedInteger(uint64_t v) override { return put("u" + std::to_string(v)); }
  bool floating(double v) override { return put("d" + std::to_string(v)); }
  // When this returns false, string() is still called with empty text, which logs "s0:;".
  bool wantsString() override { return keepText_; }
  bool string(std::string&& v) override { return put("s" + std::to_string(v.size()) + ":" + v); }
  // A longer key arrives cut to this many bytes plus one, so with 4 a 3 MiB key logs as
  // "k5:kkkkk".
  size_t keyBytesWanted() override { return keyBytes_; }
  bool key(std::string_view k) override {
    return put("k" + std::to_string(k.size()) + ":" + std::string(k));
  }
  // As the records' reader does, a value nested too deep stops the parse.
  bool beginObject() override { return ++depth_ <= kMaxJSONDepth && put("{"); }
  bool endObject() override {
    --depth_;
    return put("}");
  }
  bool beginArray() override { return ++depth_ <= kMaxJSONDepth && put("["); }
  bool endArray() override {
    --depth_;
    return put("]");
  }

 private:
  // Always true, so only the depth check ever stops a scan.
  bool put(const std::string& event) {
    log_ += event;
    log_ += ';';
    return true;
  }
  bool keepText_;
  size_t keyBytes_;
  size_t depth_ = 0;
  std::string log_;
};

std::string outcome(ScanResult r) {
  switch (r) {
    case ScanResult::kDone:
      return "done";
    case ScanResult::kStopped:
      return "stopped";
    case ScanResult::kSyntaxError:
      return "syntax error";
  }
  // Reached only for a value outside the three results above.
  return "?";
}

std::string eventsOfWhole(std::string_view text, bool keepText, size_t keyBytes) {
  Recorder events(keepText, keyBytes);
  // wholeText is true, so anything but white space after the first value is a syntax error.
  const ScanResult r = scanJSON(text, events, true);
  return events.log() + outcome(r);
}

std::string eventsInPieces(std::string_view text, size_t piece, bool keepText, size_t keyBytes) {
  const ReadPiece read = piecesOf(text, piece);
  Recorder events(keepText, keyBytes);
  const common::Result<ScanResult> r = scanJSONPieces(read, events, true);
  // A read failure would show its message in place of the scan's outcome.
  return events.log() + (r ? outcome(*r) : r.error().message());
}

// A text read piece by piece hands its listener what the text held whole
// does, a string nobody keeps and a key longer than any field included,
// and accepts what the tree reader accepts.
TEST(JsonPieceParser, HandsOnWhatTheWholeTextHandsOn) {
  // Asks for whole keys: no key is ever longer than this.
  const size_t any = std::numeric_limits<size_t>::max();
  std::vector<Case> cases = storedTexts();
  const std::string long3MiB(3 << 20, 'k');
  std::string invalidAndEscapes;
  while (invalidAndEscapes.size() < (3 << 20)) invalidAndEscapes += "\xff\xe4\xb8\\ud800\\n\xc3";
  // The second key is the first plus an invalid byte, so the two differ only beyond any cut a
  // listener with few key bytes asks for.
  cases.push_back({"a long key", "{\"" + long3MiB + "\":1,\"" + long3MiB + "\xff\":2}"});
  // Invalid bytes, cut sequences, lone surrogate escapes and plain escapes past 3 MiB, once as a
  // value and once as a key.
  cases.push_back({"a long text of invalid bytes and escapes",
                   "{\"t\":\"" + invalidAndEscapes + "\",\"" + invalidAndEscapes + "\":3}"});
  // About three million digits: whatever event such a number yields must be the same whole and in
  // pieces.
  cases.push_back({"a long number", "[" + std::string(3 << 20, '7') + "]"});
  const struct Listener {
    bool keepText;
    size_t keyBytes;
  } listeners[] = {{true, any}, {false, 0}, {false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The full listener, with its depth limit, must accept exactly the texts the tree reader
    // accepts.
    const bool accepted = eventsOfWhole(c.text, true, any).ends_with("done");
    EXPECT_EQ(accepted, parseDocument(c.text).ok());
    const bool isLong = c.text.size() > (1 << 20);
    for (const Listener& l : listeners) {
      SCOPED_TRACE(::testing::Message() << "keep " << l.keepText << ", key bytes " << l.keyBytes);
      const std::string expected = eventsOfWhole(c.text, l.keepText, l.keyBytes);
      for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, c.text.size()}) {
        if (isLong && piece < 4096) continue;
        SCOPED_TRACE(piece);
        EXPECT_EQ(eventsInPieces(c.text, piece, l.keepText, l.keyBytes), expected);
      }
    }
  }
  // What a listener that keeps nothing is handed, whole or in pieces.
  const std::string text = "{\"" + long3MiB + "\":\"" + invalidAndEscapes + "\"}";
  // The 3 MiB key arrives as its first 5 bytes and the 3 MiB string as empty, the same whole or in
  // 4096-byte pieces.
  EXPECT_EQ(eventsOfWhole(text, false, 4), "{;k5:kkkkk;s0:;};done");
  EXPECT_EQ(eventsInPieces(text, 4096, false, 4), "{;k5:kkkkk;s0:;};done");
}

}  // namespace
}  // namespace kesto::base::json
