/*
 * Tests ChatStream by feeding it event-stream lines for a given model and recording every onDelta
 * call as a content and thinking pair. Each case runs its lines in order until one fails or ends
 * the stream. It calls finish only when nothing failed, so the recorded calls include the final
 * flush of whatever the reasoning parser still held.
 */
#include "engine/chat_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/stream_delta.h"

namespace kesto::engine {
namespace {

using testing::Delta;
using testing::deltaLine;

struct StreamCase {
  const char* name;
  const char* model;
  std::vector<std::string> lines;
  std::vector<Delta> want;  // every onDelta call, the final flush included
  const char* error = "";   // the failure that ends the stream, if any
};

TEST(ChatStream, HandsOnPiecesInOrder) {
  // The model name chooses the inline reasoning parser. The cases cover flushes before native
  // reasoning, lines after [DONE], skipped lines and error payloads.
  const StreamCase cases[] = {
      {"inline reasoning through the parser",
       "gemma4-e4b-q4",
       {deltaLine(R"({"role":"assistant","content":null})"), deltaLine(R"({"content":"<think>a"})"),
        deltaLine(R"({"content":"</think>b"})"), "data: [DONE]"},
       {{"", "a"}, {"b", ""}}},
      {"native reasoning first, then answer text passes untouched",
       "gemma4-e4b-q4",
       {deltaLine(R"({"reasoning_content":"r","content":"x"})"),
        deltaLine(R"({"content":"<think>y"})")},
       {{"", "r"}, {"x", ""}, {"<think>y", ""}}},
      {"what the parser held is flushed before native reasoning",
       "gemma4-e4b-q4",
       {deltaLine(R"({"content":"<th"})"), deltaLine(R"({"reasoning_content":"r"})"),
        deltaLine(R"({"content":"z"})")},
       {{"<th", ""}, {"", "r"}, {"z", ""}}},
      {"held reasoning tail flushed before native reasoning",
       "qwen3-4b-q4",
       {deltaLine(R"({"content":"abc</th"})"), deltaLine(R"({"reasoning_content":"r"})")},
       {{"", "abc"}, {"", "</th"}, {"", "r"}}},
      {"lines after [DONE] are not read",
       "gemma4-e4b-q4",
       {deltaLine(R"({"content":"a"})"), "data: [DONE]", deltaLine(R"({"content":"b"})")},
       {{"a", ""}}},
      {"comments, other fields, bad payloads and empty choices are skipped",
       "gemma4-e4b-q4",
       {": keep-alive", "event: x", "", "data:", "data: {not json", R"(data: {"choices":[]})",
        R"(data: {"choices":[{"delta":{"content":5}}]})", R"(data: [1,2])",
        R"(DATA: {"choices":[{"delta":{"content":"no"}}]})",
        "  data:" + deltaLine(R"({"content":"ok"})").substr(5) + "  "},
       {{"ok", ""}}},
      {"keys match without regard to case",
       "gemma4-e4b-q4",
       {R"(data: {"Choices":[{"Delta":{"Content":"c"}}]})"},
       {{"c", ""}}},
      {"a white-space-only reply goes out at the end as answer",
       "gemma4-e4b-q4",
       {deltaLine(R"({"content":" "})"), deltaLine(R"({"content":"\n"})")},
       {{" \n", ""}}},
      {"an error payload ends the stream with its message",
       "gemma4-e4b-q4",
       {deltaLine(R"({"content":"a"})"),
        R"(data: {"error":{"code":500,"message":"context exceeded","type":"server_error"}})",
        deltaLine(R"({"content":"b"})")},
       {{"a", ""}},
       "context exceeded"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Delta> got;
    // Each call is recorded and succeeds, so no case ends through the callback.
    ChatStream stream(c.model, [&](std::string_view content, std::string_view thinking) {
      got.push_back({std::string(content), std::string(thinking)});
      return common::Ok();
    });
    std::string error;
    bool ended = false;
    // Reading stops at the first error or at [DONE], so later lines never reach the stream, as the
    // [DONE] and error cases expect.
    for (const std::string& line : c.lines) {
      common::Result<bool> r = stream.line(line);
      if (!r) {
        error = r.error().message();
        break;
      }
      if (*r) {
        ended = true;
        break;
      }
    }
    // finish flushes held text only after a normal end; a stream that failed is not flushed.
    if (error.empty()) {
      common::Status s = stream.finish();
      ASSERT_TRUE(s.ok());
    }
    (void)ended;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(got, c.want);
  }
}

// The single line carries both reasoning and content. The parser holds nothing yet, so the first
// call hands on the reasoning, and its error must keep the content from being handed on, leaving
// exactly one call.
TEST(ChatStream, CallbackErrorEndsAtOnce) {
  int calls = 0;
  ChatStream stream("qwen3-4b-q4", [&](std::string_view, std::string_view) {
    ++calls;
    return common::Status(common::Internal("client gone"));
  });
  common::Result<bool> r = stream.line(deltaLine(R"({"reasoning_content":"r","content":"x"})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "client gone");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kesto::engine
