/*
 * Tests saving uploads, the normalising of stored paths and the image preview route.
 * SaveAttachment runs saveAttachment against a fresh temporary home with a real document reader
 * and text cache. It counts what lands in the conversation's folder to show that refusals leave
 * nothing behind. The preview test starts a whole app from a prepared chats.json and stored files,
 * then checks status, body and headers for each attachment index.
 */
#include "server/attachments.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/spawner.h"
#include "common/base64.h"
#include "common/files.h"
#include "server/stored_paths.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;

std::string fixture(const std::string& name) {
  // The read result is dereferenced without a check, so a missing test file stops the test.
  return *common::readFile(std::string(KESTO_DOCUMENTS_TESTDATA) + "/" + name);
}

class SaveAttachment : public ::testing::Test {
 protected:
  // documents_ is built from reader_, which is declared before it and so exists first.
  SaveAttachment() : reader_(spawner_, testing::pdfHelperPath()), documents_(reader_) {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/kesto-attach-XXXXXX";
    home_ = mkdtemp(tmpl);
  }
  // Removes the whole temporary home, stored attachments included.
  ~SaveAttachment() override { fs::remove_all(home_); }

  common::Result<chats::Attachment> save(std::string name, std::string mediaType,
                                         std::string data) {
    return saveAttachment(home_, kChat, {std::move(name), std::move(mediaType), std::move(data)},
                          documents_);
  }
  size_t storedFiles() const {
    // Counts entries in the one conversation folder; a folder that was never made counts as zero.
    const fs::path dir = fs::path(home_) / "attachments" / kChat;
    if (!fs::exists(dir)) return 0;
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  // 24 lowercase hex characters, the same length as the random stored names checked below.
  static constexpr const char* kChat = "0123456789abcdef01234567";
  base::Spawner spawner_;
  documents::DocumentReader reader_;
  documents::DocumentTextCache documents_;
  std::string home_;
};

TEST_F(SaveAttachment, StoresUnderAFreshNameByKind) {
  // Only the bytes matter here; the content is never checked against the media type.
  const std::string png = common::base64Encode("\x89PNG\r\n\x1a\n....");
  const std::string text = common::base64Encode("你好, notes");
  struct Case {
    std::string name, mediaType, data;
    std::string wantName, wantKind, wantExtension;
  } cases[] = {
      {"photo.jpeg", "image/jpeg", png, "photo.jpeg", "image", ".jpg"},
      // The media type decides an image's extension, whatever its name says.
      {"photo.png", "image/jpeg", png, "photo.png", "image", ".jpg"},
      {"a.gif", "image/webp", png, "a.gif", "image", ".webp"},
      {" Report.TXT ", "application/octet-stream", text, "Report.TXT", "document", ".txt"},
      {"C:\\Users\\me\\notes.txt", "text/plain", text, "notes.txt", "document", ".txt"},
      {"dir/sub/", "", text, "", "", ""},  // the last element is "sub": no document
      {"Makefile", "text/plain", text, "Makefile", "document", ""},
      {"DOCKERFILE", "", text, "DOCKERFILE", "document", ""},
  };
  // A case with an empty wantKind is expected to fail with the unsupported-format text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = save(c.name, c.mediaType, c.data);
    if (c.wantKind.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "暂不支持该文件格式");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Name, c.wantName);
    EXPECT_EQ(got->MediaType, c.mediaType);
    EXPECT_EQ(got->Kind, c.wantKind);
    const std::string prefix = std::string("attachments/") + kChat + "/";
    // The stored path must begin with the conversation's folder.
    ASSERT_EQ(got->Path.rfind(prefix, 0), 0u) << got->Path;
    const std::string file = got->Path.substr(prefix.size());
    // The stored name is a 24-character random id followed by the expected extension: 24 plus
    // ".jpg" gives 28 characters.
    EXPECT_EQ(file.size(), 24 + c.wantExtension.size()) << file;
    EXPECT_EQ(file.substr(24), c.wantExtension);
    const std::string full = home_ + "/" + got->Path;
    // Size must equal the bytes on disk, which is the decoded length, not the base64 length.
    EXPECT_EQ(static_cast<int64_t>(common::readFile(full)->size()), got->Size);
    struct stat st {};
    ASSERT_EQ(stat(full.c_str(), &st), 0);
    // Only the permission bits are compared with the 0600 the file is created with.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(SaveAttachment, RefusesWithTheUsersText) {
  const std::string one = common::base64Encode("x");
  struct Case {
    std::string name, mediaType, data, want;
  } cases[] = {
      {"", "image/png", one, "附件名称无效"},
      {"  \u3000 ", "image/png", one, "附件名称无效"},
      {"a/.", "image/png", one, "附件名称无效"},
      {"x.png", "image/PNG", one, "仅支持 PNG、JPEG、WebP 或 GIF 图片"},
      {"x.svg", "image/svg+xml", one, "仅支持 PNG、JPEG、WebP 或 GIF 图片"},
      {"x.png", "application/octet-stream", one, "暂不支持该文件格式"},
      {"x.makefile", "text/plain", one, "暂不支持该文件格式"},
      {"gitignore", "text/plain", one, "暂不支持该文件格式"},
      // The kind is decided before the data is decoded.
      {"x.exe", "", "not base64!", "暂不支持该文件格式"},
      {"x.txt", "text/plain", "not base64!", "附件数据无效"},
      {"x.txt", "text/plain", "eA", "附件数据无效"},
      {"x.txt", "text/plain", "", "附件不能为空且不能超过 20 MB"},
  };
  // The checks run in order (name, kind, base64, then size), and each case stops at the first
  // check it fails; "eA" lacks its padding and is refused as invalid data.
  for (const auto& c : cases) {
    auto got = save(c.name, c.mediaType, c.data);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }
  // No refusal may leave a file in the conversation's folder.
  EXPECT_EQ(storedFiles(), 0u);
}

TEST_F(SaveAttachment, SizeLimitIsTwentyMebibytes) {
  // Exactly kMaxAttachmentBytes bytes of 'a', the largest size accepted.
  const std::string exact(kMaxAttachmentBytes, 'a');
  auto ok = save("big.png", "image/png", common::base64Encode(exact));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Size, kMaxAttachmentBytes);
  // One byte over the limit is refused after decoding.
  auto over = save("big.png", "image/png", common::base64Encode(exact + "a"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "附件不能为空且不能超过 20 MB");
  // Only the accepted upload was written.
  EXPECT_EQ(storedFiles(), 1u);
}

TEST_F(SaveAttachment, DocumentWithoutTextIsRemovedAgain) {
  // White space alone, an ideographic space included, yields no readable text.
  auto blank = save("blank.txt", "text/plain", common::base64Encode(" \n\t\u3000"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "没有提取到可读文字；扫描版 PDF 请转换为图片后上传");
  // A PDF without a text layer fails the same way.
  auto scanned = save("scan.pdf", "application/pdf", common::base64Encode(fixture("scanned.pdf")));
  ASSERT_FALSE(scanned.ok());
  EXPECT_EQ(scanned.error().message(), "没有提取到可读文字；扫描版 PDF 请转换为图片后上传");
  // The files are gone; the conversation's folder stays.
  EXPECT_EQ(storedFiles(), 0u);
  // The folder made for the failed uploads remains, since saveAttachment unlinks only the file.
  EXPECT_TRUE(fs::is_directory(fs::path(home_) / "attachments" / kChat));
  // A PDF with text is still accepted afterwards.
  auto pdf = save("doc.pdf", "application/pdf", common::base64Encode(fixture("document.pdf")));
  EXPECT_TRUE(pdf.ok()) << pdf.error().message();
}

// normaliseStoredPath treats '\' like '/', collapses empty and "." segments and resolves "..". It
// refuses a path that escapes upward, is empty, is absolute or carries a drive.
TEST(StoredPaths, NormaliseBothSeparators) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      {"attachments/c/x.png", "attachments/c/x.png"},
      {"attachments\\c\\x.png", "attachments/c/x.png"},
      {"attachments//c/./x.png", "attachments/c/x.png"},
      {"attachments/c/../d/x.png", "attachments/d/x.png"},
      {"..\\x.png", std::nullopt},
      {"..", std::nullopt},
      {"attachments\\..\\..\\x.png", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\x.png", std::nullopt},
      {"C:\\x.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseStoredPath(c.in), c.want) << c.in;
  // lastPathElement splits on both separators and skips trailing ones; when nothing is left it
  // gives ".".
  EXPECT_EQ(lastPathElement("C:\\Users\\me\\notes.txt"), "notes.txt");
  EXPECT_EQ(lastPathElement("a/b\\c//"), "c");
  EXPECT_EQ(lastPathElement("C:"), ".");
  EXPECT_EQ(lastPathElement(""), ".");
}

// A conversation whose one user message holds an image, a document, a
// legacy image record and images stored at unsafe paths.
std::string previewChats() {
  // Builds one attachment record as JSON text.
  auto attachment = [](const std::string& kind, const std::string& media, const std::string& path) {
    return "{\"name\":\"f\",\"media_type\":\"" + media + "\",\"size\":3,\"kind\":\"" + kind +
           "\",\"path\":\"" + path + "\"}";
  };
  // "\\\\" in C++ is "\\" in the JSON text, so the stored path holds single backslashes.
  const std::string list = attachment("image", "image/png", "attachments\\\\c1\\\\img.png") + "," +
                           attachment("document", "text/plain", "attachments/c1/doc.txt") + "," +
                           attachment("", "image/png", "attachments/c1/img.png") + "," +
                           attachment("image", "image/png", "..\\\\x.png") + "," +
                           attachment("image", "image/png", "attachments/c1/gone.png") + "," +
                           attachment("image", "image/png", "attachments\\\\..\\\\..\\\\x.png");
  // Message m1 holds six attachments at indexes 0 to 5, so index 6 is past the end.
  return "{\"c1\":{\"id\":\"c1\",\"title\":\"t\",\"model\":\"m\",\"created_at\":\"2026-01-01T00:00:"
         "00Z\","
         "\"updated_at\":\"2026-01-01T00:00:00Z\",\"messages\":[{\"id\":\"m1\",\"role\":\"user\","
         "\"content\":\"\",\"attachments\":[" +
         list + "],\"created_at\":\"2026-01-01T00:00:00Z\"}]}}";
}

TEST(AttachmentPreview, ServesStoredImagesOnly) {
  TestApp::Config config;
  // "x.png" exists at the home's root, so indexes 3 and 5 fail on the path check and not on a
  // missing file.
  config.files = {{"chats.json", previewChats()},
                  {"attachments/c1/img.png", "PNG"},
                  {"attachments/c1/doc.txt", "doc"},
                  {"x.png", "outside"}};
  TestApp app(config);
  ASSERT_TRUE(app.openError().empty()) << app.openError();
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/v1/chats/c1/messages/m1/attachments/0", 200, "PNG"},
      {"/v1/chats/c1/messages/m1/attachments/+0", 200, "PNG"},
      {"/v1/chats/c1/messages/m1/attachments/1", 404, "{\"error\":\"图片附件不存在\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/2", 404, "{\"error\":\"图片附件不存在\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/3", 400, "{\"error\":\"附件路径无效\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/4", 404, "{\"error\":\"图片附件不存在\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/5", 400, "{\"error\":\"附件路径无效\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/6", 404, "{\"error\":\"图片附件不存在\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/-1", 400, "{\"error\":\"附件索引无效\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/x", 400, "{\"error\":\"附件索引无效\"}\n"},
      {"/v1/chats/c1/messages/m1/attachments/99999999999999999999", 400,
       "{\"error\":\"附件索引无效\"}\n"},
      {"/v1/chats/c1/messages/m2/attachments/0", 404, "{\"error\":\"图片附件不存在\"}\n"},
      {"/v1/chats/none/messages/m1/attachments/x", 404, "{\"error\":\"会话不存在\"}\n"},
  };
  // Index 0 is served through a backslash path. Index 1 is a document and index 2 lacks a kind, so
  // both get 404. Indexes 3 and 5 escape the home and get 400. Index 4 has no file and gets 404.
  for (const auto& c : cases) {
    auto r = app.call("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The headers are checked on a second call for index 0.
  auto image = app.call("GET", "/v1/chats/c1/messages/m1/attachments/0");
  EXPECT_NE(image.head.find("Content-Type: image/png\r\n"), std::string::npos);
  EXPECT_NE(image.head.find("Cache-Control: no-store\r\n"), std::string::npos);
  EXPECT_NE(image.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kesto::server
