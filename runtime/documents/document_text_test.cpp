/*
 * Tests the text cuts: truncateDocument bounds a document by bytes at a UTF-8 character boundary
 * and adds a note, truncateRunes bounds a text by code points, documentPrompt frames a named
 * attachment and cuts it, and replaceInvalidRuns turns each run of bad bytes into one U+FFFD.
 */
#include "documents/document_text.h"

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "documents/truncate_runes.h"

namespace kesto::documents {
namespace {

const std::string kCutNote = "\n\n[附件内容过长，已在本机截断]";
const std::string kShortNote = "\n\n[为适配本地模型上下文，剩余内容未发送]";
const std::string kPromptNote = "\n\n[附件内容较长，已截取前 12,000 个字符用于本次分析]";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TruncateDocumentTest, CutsAtTheLastCharacterBoundary) {
  // The document limit is 65536 bytes, so with this 43-byte note a cut result is at most 65579
  // bytes, the bound checked in the loop below.
  ASSERT_EQ(kCutNote.size(), 43u);
  const std::string a65535 = repeat("a", 65535);
  // In the fourth case "a" and 21845 three-byte characters fill exactly 65536 bytes, so the cut
  // lands right after the last character and only the "b" is lost.
  const struct {
    const char* what;
    std::string text;
    std::string want;
  } cases[] = {
      {"exactly the limit", repeat("a", 65536), repeat("a", 65536)},
      {"one byte over", repeat("a", 65537), repeat("a", 65536) + kCutNote},
      {"three-byte character across the limit", a65535 + "中", a65535 + kCutNote},
      {"three-byte character ending on the limit", "a" + repeat("中", 21845) + "b",
       "a" + repeat("中", 21845) + kCutNote},
      {"four-byte character across the limit", repeat("a", 65534) + "\xF0\x9F\x98\x80",
       repeat("a", 65534) + kCutNote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = truncateDocument(c.text);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(got.size(), 65579u);
    EXPECT_TRUE(common::isValidUTF8(got));
  }
}

TEST(TruncateRunesTest, CutsByCodePoints) {
  // The note is 22 code points long. Over max, truncateRunes keeps max − 24 code points and then
  // the note, so the result is max − 2 long: max 29 keeps 5. At a max of 24 or less it cuts to max
  // with no note.
  ASSERT_EQ(kShortNote.size(), 58u);
  ASSERT_EQ(common::runeCount(kShortNote), 22u);
  const std::string thirty = repeat("字", 30);
  const struct {
    const char* what;
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"at most max stays", thirty, 30, thirty},
      {"max 24 cuts without a note", thirty, 24, repeat("字", 24)},
      {"max 25 keeps one and the note", thirty, 25, "字" + kShortNote},
      {"max 29 keeps five and the note", thirty, 29, repeat("字", 5) + kShortNote},
      {"mixed widths", "a字\xF0\x9F\x98\x80" + repeat("b", 30), 27,
       "a字\xF0\x9F\x98\x80" + kShortNote},
      {"an invalid byte counts as one", "\xFF" + repeat("x", 29), 26, "\xFFx" + kShortNote},
      {"empty", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = truncateRunes(c.text, c.max);
    EXPECT_EQ(got, c.want);
    // The max − 2 length only holds where a note was added, that is past 24 and over the limit.
    if (c.max > 24 && common::runeCount(c.text) > c.max) {
      EXPECT_EQ(common::runeCount(got), c.max - 2);
    }
  }
}

TEST(DocumentPromptTest, FramesAndCutsTheText) {
  EXPECT_EQ(documentPrompt("a.txt", "hi"), "\n\n--- 本地附件：a.txt ---\nhi\n--- 附件结束 ---");
  const std::string whole = repeat("文", 12288);
  EXPECT_EQ(documentPrompt("b.md", whole),
            "\n\n--- 本地附件：b.md ---\n" + whole + "\n--- 附件结束 ---");
  // 12289 code points go past the 12288 a prompt keeps, so the text is cut as truncateRunes would
  // cut it with 12288: it keeps 12264 and its note, and the prompt note follows.
  const std::string longer = repeat("文", 12289);
  EXPECT_EQ(documentPrompt("b.md", longer), "\n\n--- 本地附件：b.md ---\n" + repeat("文", 12264) +
                                                kShortNote + kPromptNote + "\n--- 附件结束 ---");
}

TEST(ReplaceInvalidRunsTest, OneReplacementPerRun) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"ok", "ok"},
      {"a\xFF\xFE\xFD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                      // a character cut short
      {"\xEF\xBF\xBD\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a real U+FFFD is kept apart
      {"\xC0\xAF"
       "x\x80",
       "\xEF\xBF\xBDx\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceInvalidRuns(c.text), c.want);
}

}  // namespace
}  // namespace kesto::documents
