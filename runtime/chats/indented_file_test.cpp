/*
 * Checks that appendIndented, given the shared writer's compact encoding, gives exactly the shared
 * writer's indented encoding, both at the top level and one level in as a member of an object.
 * Each case runs at several piece sizes, and the helper also checks that no piece handed on
 * exceeds its size. A second test checks that a writer that always fails is called once and that
 * finish returns its error.
 */
#include "chats/indented_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_writer.h"

namespace kesto::chats {
namespace {

// `compact` indented at `depth`, handed on in pieces of `piece` bytes.
std::string indented(std::string_view compact, size_t depth, size_t piece) {
  std::string file;
  std::vector<size_t> pieces;
  const common::WritePiece write = [&](std::string_view bytes) {
    pieces.push_back(bytes.size());
    file.append(bytes);
    return common::Ok();
  };
  std::string buffer;
  PieceOut out(write, buffer, piece);
  appendIndented(out, compact, depth);
  EXPECT_TRUE(out.finish());
  // Holds because append slices long text to the room left and push flushes as soon as the buffer
  // reaches the piece size.
  for (size_t n : pieces) EXPECT_LE(n, piece);
  return file;
}

TEST(IndentedFile, IsTheSharedWritersIndentedForm) {
  const nlohmann::json cases[] = {
      nlohmann::json::object(),
      nlohmann::json::array(),
      "  blanks \n and\tline feeds  ",
      R"(quote " and backslash \ and both \" then "{ [ , ] }": a\)",
      nlohmann::json::parse(R"({"a key": [1, -2.5, true, null, [], {}, [[" "]]],
                                "中 文": {"x \\": "\\", "y": {"z": ["\"", "\\\""]}}})"),
      nlohmann::json::parse(R"([{"messages": [], "attachments": [{"size": 12}]}, "]", "}"])"),
  };
  for (const auto& v : cases) {
    SCOPED_TRACE(v.dump());
    const std::string compact = common::json::encode(v);
    // As a member of the file's object, one level in.
    std::string member = common::json::encodeIndented(nlohmann::json{{"k", v}});
    // Stripping the opening "{\n  \"k\": " and the closing "\n}" leaves the value as the writer
    // indents it at depth 1.
    member = member.substr(std::string_view("{\n  \"k\": ").size());
    member.resize(member.size() - std::string_view("\n}").size());
    // A piece of 1 flushes after every byte, 5 splits strings and escapes across pieces, and the
    // default gathers everything into one piece.
    for (size_t piece : {size_t{1}, size_t{5}, PieceOut::kPieceBytes}) {
      EXPECT_EQ(indented(compact, 0, piece), common::json::encodeIndented(v));
      EXPECT_EQ(indented(compact, 1, piece), member);
    }
  }
}

TEST(IndentedFile, AFailedPieceEndsTheWrite) {
  int calls = 0;
  const common::WritePiece write = [&](std::string_view) {
    ++calls;
    return common::Status(common::FileSystem("write chats.json.tmp: no space left on device"));
  };
  std::string buffer;
  PieceOut out(write, buffer, 4);
  appendIndented(out, R"({"a":"a long text"})", 0);
  const common::Status s = out.finish();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "write chats.json.tmp: no space left on device");
  // Only one call: the first flush of 4 bytes fails, status_ then holds the failure, and later
  // flushes clear the buffer without calling write_.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kesto::chats
