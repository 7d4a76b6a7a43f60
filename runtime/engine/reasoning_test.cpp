/*
 * Tests the parser that splits a model's streamed output into answer text and reasoning. Each
 * table case feeds its pieces to Add one at a time and then makes one final call with empty text.
 * The result of every call is checked, so the test shows what the parser holds back and when it
 * lets it out. Other tests check that the starting mode depends on the model id, and check
 * trailingTagOverlap directly.
 */
#include "engine/reasoning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesto::engine {
namespace {

// Expected result of one Add call: the answer text and the reasoning text it gave out.
struct Out {
  std::string content;
  std::string thinking;
};

struct ParserCase {
  const char* name;
  const char* model;
  std::vector<std::string> pieces;  // fed in order; a final flush follows
  std::vector<Out> calls;           // one per piece, then the flush
};

TEST(ReasoningParser, SplitsPiecesAsTheyCome) {
  // Example from the first case: "<th" gives nothing, because it may be the start of a tag. Then
  // "ink>\nplan" completes "<think>", the newline after the tag is dropped, and "plan" comes out
  // as reasoning.
  const ParserCase cases[] = {
      {"opening tag split across pieces",
       "gemma4-e4b-q4",
       {"<th", "ink>\nplan", "</think>\n\nHello"},
       {{"", ""}, {"", "plan"}, {"Hello", ""}, {"", ""}}},
      {"qwen3 opens inside the block; closing tag held back",
       "qwen3-4b-q4",
       {"Let me", " think</th", "ink>Answer"},
       {{"", "Let me"}, {"", " think"}, {"Answer", ""}, {"", ""}}},
      {"qwen3 with an explicit opening tag and white space after it",
       "qwen3-4b-q4",
       {"<think>\n", "Plan", "</think>ok"},
       {{"", ""}, {"", "Plan"}, {"ok", ""}, {"", ""}}},
      {"qwen3 partial opening tag waits",
       "Qwen3-1.7B-Q4",
       {"  <thi", "nk> a"},
       {{"", ""}, {"", "a"}, {"", ""}}},
      {"never closed: all reasoning, held tail flushed",
       "qwen3-1.7b-q4",
       {"step one ", "then </thi"},
       {{"", "step one "}, {"", "then "}, {"", "</thi"}}},
      {"text before the tag makes it all answer",
       "deepseek-r1-8b-q4",
       {"Sure ", "<think>x</think>"},
       {{"Sure ", ""}, {"<think>x</think>", ""}, {"", ""}}},
      {"white space only waits for the flush",
       "gemma4-e4b-q4",
       {" \n", "\t"},
       {{"", ""}, {"", ""}, {" \n\t", ""}}},
      {"Unicode white space before the tag",
       "gemma4-e4b-q4",
       {"\u3000<think>r</think>a"},
       {{"a", "r"}, {"", ""}}},
      {"tags later in the answer stay answer text",
       "gemma4-e4b-q4",
       {"<think></think>", "x</think><think>"},
       {{"", ""}, {"x</think><think>", ""}, {"", ""}}},
      {"qwen3.5 starts undecided", "qwen3.5-4b-q4", {"plain"}, {{"plain", ""}, {"", ""}}},
      {"qwen3 without any tag stays reasoning", "qwen3-4b-q4", {"a<b"}, {{"", "a<b"}, {"", ""}}},
      {"a lone prefix of the opening tag flushed as answer",
       "gemma4-e4b-q4",
       {"<thi"},
       {{"", ""}, {"<thi", ""}}},
  };
  for (const ParserCase& c : cases) {
    SCOPED_TRACE(c.name);
    reasoningParser p = newReasoningParser(c.model);
    // ASSERT_EQ returns from the whole test, so a case table of the wrong size stops all cases
    // after it from running.
    ASSERT_EQ(c.calls.size(), c.pieces.size() + 1);
    for (size_t i = 0; i <= c.pieces.size(); ++i) {
      // The last call passes empty text with final set, which releases any held-back text such as
      // a partial "</thi".
      const bool final = i == c.pieces.size();
      const ParsedPiece got = p.Add(final ? "" : c.pieces[i], final);
      EXPECT_EQ(got.content, c.calls[i].content) << "call " << i;
      EXPECT_EQ(got.thinking, c.calls[i].thinking) << "call " << i;
    }
  }
}

TEST(ReasoningParser, StartModeFollowsTheModelId) {
  const struct {
    const char* model;
    reasoningMode mode;
  } cases[] = {
      {"qwen3-1.7b-q4", reasoningMode::reasoningThinking},
      {"QWEN3-4B-Q4", reasoningMode::reasoningThinking},
      {"qwen3.5-9b-q4", reasoningMode::reasoningDetect},
      {"qwen3.6-27b-q4", reasoningMode::reasoningDetect},
      {"gemma4-e4b-q4", reasoningMode::reasoningDetect},
  };
  // The check ignores case, since "QWEN3-4B-Q4" also starts thinking, but "qwen3.5" and "qwen3.6"
  // start in detect mode like other models.
  for (const auto& c : cases) EXPECT_EQ(newReasoningParser(c.model).mode(), c.mode) << c.model;
}

TEST(ReasoningParser, TrailingTagOverlap) {
  const struct {
    const char* text;
    size_t want;
  } cases[] = {
      {"", 0}, {"abc", 0}, {"a<", 1}, {"a</", 2}, {"a</think", 7}, {"</think>", 0}, {"<</th", 4},
  };
  // The want values follow each text's tail: "a</think" gives 7, and the complete tag "</think>"
  // gives 0. "<</th" gives 4, so only the final "</th" counts.
  for (const auto& c : cases) EXPECT_EQ(trailingTagOverlap(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kesto::engine
