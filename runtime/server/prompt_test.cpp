/*
 * Tests the budget and cost arithmetic, the newest-first trimming rules, and prompt building from
 * stored messages. Trim tests use strings of "字", which is one code point but three bytes in
 * UTF-8, so the tests show that costs follow code points rather than bytes. BuildPrompt cases
 * write attachment files into a fresh temporary data folder. They then read them back through
 * buildPromptMessages with a real document reader and cache.
 */
#include "server/prompt.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/spawner.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/utf8.h"
#include "documents/document_text.h"
#include "documents/truncate_runes.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using engine::ContentPart;

// Returns `runes` copies of "字", so the string has `runes` code points but three times as many
// bytes.
std::string hanzi(size_t runes) {
  std::string t;
  for (size_t i = 0; i < runes; ++i) t += "字";
  return t;
}

engine::Message text(size_t runes) { return {"user", hanzi(runes)}; }

// Builds a part list with an optional leading text part and `count` image parts. Cost and trimming
// never look at the image URL's text.
engine::Message images(int count, size_t runes = 0) {
  std::vector<ContentPart> parts;
  if (runes > 0) parts.push_back({"text", hanzi(runes), std::nullopt});
  for (int i = 0; i < count; ++i) parts.push_back({"image_url", "", engine::ImageURL{"data:x"}});
  return {"user", parts};
}

// Sums code points over every text part of a part list; image parts add nothing.
size_t textRunes(const engine::Content& c) {
  if (const auto* s = std::get_if<std::string>(&c)) return common::runeCount(*s);
  size_t n = 0;
  for (const auto& p : std::get<std::vector<ContentPart>>(c)) n += common::runeCount(p.text);
  return n;
}

TEST(Trim, BudgetAndCost) {
  EXPECT_EQ(contextBudget(8192), 6144);
  EXPECT_EQ(contextBudget(16384), 12288);
  EXPECT_EQ(contextBudget(32768), 24576);
  EXPECT_EQ(contextBudget(65536), 49152);
  EXPECT_EQ(contextBudget(100), 1);
  EXPECT_EQ(contextMessageCost(text(10)), 42);
  // Each of the two invalid bytes counts as one code point here: 2 + 32 = 34.
  EXPECT_EQ(contextMessageCost({"user", std::string("\xff\xfe")}), 34);
  EXPECT_EQ(contextMessageCost(images(2, 5)), 32 + 5 + 2048);
  EXPECT_EQ(contextMessageCost({"assistant", std::monostate()}), 128);
}

TEST(Trim, KeepsTheNewestThatFit) {
  struct Case {
    const char* name;
    std::vector<engine::Message> messages;
    int64_t context;
    int wantDropped;
    bool wantShortened;
    size_t wantCount;
    size_t wantNewestRunes;  // text code points of the newest message sent
  } cases[] = {
      {"empty", {}, 32768, 0, false, 0, 0},
      // 24576 in all: sent whole; one more code point in the oldest drops it.
      {"exact fit", {text(12256), text(12256)}, 32768, 0, false, 2, 12256},
      {"one over", {text(12257), text(12256)}, 32768, 1, false, 1, 12256},
      {"long newest cut", {text(10), text(30000)}, 32768, 1, true, 1, 24552 + 22},
      // Over budget only through its overhead: unchanged text, still "shortened".
      {"overhead only", {text(10), text(24560)}, 32768, 1, true, 1, 24560},
      // Six images alone cost 6176 against 6144: sent whole.
      {"images only", {text(5), images(6)}, 8192, 1, true, 1, 0},
      // The second newest does not fit; the short oldest is not tried.
      {"block drop", {text(1), text(20000), text(10000)}, 32768, 2, false, 1, 10000},
  };
  // Each case checks the drop count, the shortened flag, how many messages were sent, and the text
  // length of the newest message sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrimResult got = trimContextMessages(c.messages, c.context);
    EXPECT_EQ(got.dropped, c.wantDropped);
    EXPECT_EQ(got.shortened, c.wantShortened);
    ASSERT_EQ(got.messages.size(), c.wantCount);
    if (c.wantCount > 0) {
      EXPECT_EQ(textRunes(got.messages.back().content), c.wantNewestRunes);
    }
  }
}

TEST(Trim, CutsOnlyTheFirstTextPart) {
  engine::Message m = images(2, 30000);
  std::get<std::vector<ContentPart>>(m.content).push_back({"text", std::string(100, 'x'), {}});
  // The cost is 32 + 30000 + 100 + 2048, which is over the 24576 budget. As the only and newest
  // message, it is cut with the whole budget left.
  const TrimResult got = trimContextMessages({m}, 32768);
  const auto& parts = std::get<std::vector<ContentPart>>(got.messages[0].content);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(common::runeCount(parts[0].text), 24576u - 24 + 22);
  EXPECT_TRUE(parts[1].imageURL && parts[2].imageURL);
  EXPECT_EQ(parts[3].text, std::string(100, 'x'));
  // The input is left as it was.
  EXPECT_EQ(common::runeCount(std::get<std::vector<ContentPart>>(m.content)[0].text), 30000u);
  EXPECT_EQ(documents::truncateRunes(std::string(30, 'a'), 24), std::string(24, 'a'));
  EXPECT_EQ(documents::truncateRunes(std::string(30, 'a'), 25),
            "a" + std::string(documents::kShortenedNote));
}

class BuildPrompt : public ::testing::Test {
 protected:
  // reader_ and documents_ are built in declaration order, so spawner_ and reader_ exist before
  // the members that use them. mkdtemp fills in the X's and creates the directory, which is
  // removed with everything in it when the fixture is destroyed.
  BuildPrompt() : reader_(spawner_, testing::pdfHelperPath()), documents_(reader_) {
    char tmpl[] = "/tmp/kesto-prompt-XXXXXX";
    home_ = mkdtemp(tmpl);
  }
  ~BuildPrompt() override { std::filesystem::remove_all(home_); }
  // Paths are relative to home_. An ASSERT inside this void helper only returns from the helper,
  // not from the test.
  void put(const std::string& path, const std::string& data) {
    ASSERT_TRUE(common::writeFileAtomic(home_ + "/" + path, data).ok());
  }
  base::Spawner spawner_;
  documents::DocumentReader reader_;
  documents::DocumentTextCache documents_;
  std::string home_;
};

TEST_F(BuildPrompt, DocumentsAndImagesBecomeParts) {
  put("attachments/c/a.txt", "文档内容");
  put("attachments/c/b.png", "PNG");
  const chats::Attachment doc{"notes.txt", "text/plain", 12, "document", "attachments/c/a.txt"};
  // The path with backslashes is expected to resolve to the same stored file as the forward-slash
  // form.
  const chats::Attachment image{"b.png", "image/png", 3, "image", "attachments\\c\\b.png"};
  const chats::Attachment legacyImage{"b.png", "image/png", 3, "", "attachments/c/b.png"};
  const chats::Attachment legacyDoc{"notes.txt", "text/plain", 12, "", "attachments/c/a.txt"};
  // Message 1 becomes a text part holding the document block, then an image part. Message 2 stays
  // plain text. Message 3 has empty content, so it holds one image part. Message 4 tests
  // attachments with empty kinds, sorted by media type. Message 5 is an empty assistant answer
  // sent as "".
  std::vector<chats::Message> stored{
      {"1", "user", "看看", "", "", {doc, image}, "t"},
      {"2", "assistant", "好的", "思考", "m", {}, "t"},
      {"3", "user", "", "", "", {image}, "t"},
      {"4", "user", "旧", "", "", {legacyDoc, legacyImage}, "t"},
      {"5", "assistant", "", "", "m", {}, "t"},
  };
  auto built = buildPromptMessages(home_, stored, documents_);
  ASSERT_TRUE(built.ok()) << built.error().message();
  EXPECT_TRUE(built->hasImages);
  ASSERT_EQ(built->messages.size(), 5u);
  const std::string block = documents::documentPrompt("notes.txt", "文档内容");
  const std::string url = "data:image/png;base64," + common::base64Encode("PNG");

  const auto& first = std::get<std::vector<ContentPart>>(built->messages[0].content);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].type, "text");
  EXPECT_EQ(first[0].text, "看看" + block);
  EXPECT_EQ(first[1].imageURL->url, url);
  // Reasoning is never sent; an empty answer is sent as it is.
  EXPECT_EQ(std::get<std::string>(built->messages[1].content), "好的");
  const auto& imageOnly = std::get<std::vector<ContentPart>>(built->messages[2].content);
  ASSERT_EQ(imageOnly.size(), 1u);
  EXPECT_EQ(imageOnly[0].type, "image_url");
  const auto& legacy = std::get<std::vector<ContentPart>>(built->messages[3].content);
  ASSERT_EQ(legacy.size(), 2u);
  EXPECT_EQ(legacy[0].text, "旧" + block);
  EXPECT_EQ(std::get<std::string>(built->messages[4].content), "");
}

// A missing image and an image outside home fail with the image error. Both document cases fail
// with the extractor's error, because a document path outside home is read as
// attachments/.missing.
TEST_F(BuildPrompt, FailsWhenAStoredFileIsGone) {
  put("outside.png", "PNG");
  struct Case {
    chats::Attachment attachment;
    std::string wantPrefix;
  } cases[] = {
      {{"b.png", "image/png", 3, "image", "attachments/c/none.png"}, "读取会话图片失败"},
      {{"b.png", "image/png", 3, "image", "../outside.png"}, "读取会话图片失败"},
      {{"a.txt", "text/plain", 3, "document", "attachments/c/none.txt"}, "解析文件失败: "},
      {{"a.txt", "text/plain", 3, "document", "..\\outside.png"}, "解析文件失败: "},
  };
  for (const auto& c : cases) {
    auto built =
        buildPromptMessages(home_, {{"1", "user", "x", "", "", {c.attachment}, "t"}}, documents_);
    ASSERT_FALSE(built.ok()) << c.attachment.Path;
    EXPECT_EQ(built.error().message().rfind(c.wantPrefix, 0), 0u) << built.error().message();
  }
}

}  // namespace
}  // namespace kesto::server
