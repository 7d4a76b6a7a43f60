/*
 * Tests the picker's blocking half against real files in a fresh temporary folder per test.
 * Helpers make plain files, sparse files and symlinks whose name carries the kind while the target
 * decides what is read. The cases cover both answer forms, the check order, the base64 content and
 * the size limit.
 */
#include "src/picker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/base64.h"

namespace kesto::desktop {
namespace {

namespace fs = std::filesystem;

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so pattern then holds the created folder.
    char pattern[] = "/tmp/kesto-picker-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes the symlinks themselves, not their targets, so /dev/zero and the /proc
  // files are left alone.
  void TearDown() override { fs::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file of `size` bytes without writing them all: its holes read as zeros.
  std::string sparse(const std::string& name, off_t size) {
    const std::string path = file(name, "");
    // Growing an empty file with truncate sets the length stat reports without writing data, so a
    // 20 MB case costs almost no disk.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
  }
  std::string link(const std::string& name, const std::string& target) {
    const std::string path = dir_ + "/" + name;
    // stat and open follow the link, while the picker takes the name from the path, so zero.txt
    // passes the kind check and the target's type meets the later checks.
    fs::create_symlink(target, path);
    return path;
  }

  static DialogAnswer path(std::string p) { return {DialogAnswer::Form::kPath, std::move(p)}; }
  static DialogAnswer url(std::string u) { return {DialogAnswer::Form::kUrl, std::move(u)}; }

  std::string dir_;
};

TEST_F(PickerTest, CancelledDialogGivesNoFileAndTheFilterIsTheSupportedKinds) {
  const PickResult result = pick_local_attachment_blocking(std::nullopt);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
  const PickerFilter filter = pickerFilter();
  EXPECT_EQ(filter.name, "支持的文件");
  EXPECT_EQ(filter.extensions, pickerFilterExtensions());
}

TEST_F(PickerTest, PickedFilesAsThePageReceivesThem) {
  struct Case {
    std::string label;
    DialogAnswer answer;
    LocalAttachment expected;
  };
  // Each started group of three bytes gives four characters: five bytes make two groups, the last
  // holding two, hence one '='; three bytes give YWJj with none.
  const Case cases[] = {
      {"five bytes pad once",
       path(file("Report.PDF", "hello")),
       {"Report.PDF", "application/pdf", 5, "aGVsbG8="}},
      {"three bytes need no padding",
       path(file("photo.JPG", "abc")),
       {"photo.JPG", "image/jpeg", 3, "YWJj"}},
      {"empty file", path(file("empty.txt", "")), {"empty.txt", "text/plain", 0, ""}},
      {"leading-dot name", path(file(".env", "A=1\n")), {".env", "text/plain", 4, "QT0xCg=="}},
      {"whole-name kind",
       path(file("Makefile", "all:\n")),
       {"Makefile", "text/plain", 5, "YWxsOgo="}},
      {"extension makefile",
       path(file("build.Makefile", "x")),
       {"build.Makefile", "text/plain", 1, "eA=="}},
      {"file URL with escapes",
       url("file://" + dir_ + "/a%20b.jsonl"),
       {"a b.jsonl", "application/json", 2, "e30="}},
      {"file URL on localhost",
       url("file://localhost" + dir_ + "/page.htm"),
       {"page.htm", "text/html", 1, "PA=="}},
  };
  file("a b.jsonl", "{}");
  file("page.htm", "<");
  for (const Case& c : cases) {
    const PickResult result = pick_local_attachment_blocking(c.answer);
    ASSERT_TRUE(result.ok()) << c.label << ": " << result.error().message();
    ASSERT_TRUE(result->has_value()) << c.label;
    EXPECT_EQ(**result, c.expected) << c.label;
  }
}

// Each case passes every check before the one it targets, in readLocalAttachment's order: URL,
// stat, size, kind, name encoding, regular file, read.
TEST_F(PickerTest, FailuresInCheckOrder) {
  // The FIFO and folder carry supported extensions and small lengths, so they get past size and
  // kind to the regular-file check.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.txt").c_str(), 0600), 0);
  fs::create_directory(dir_ + "/folder.md");
  struct Case {
    std::string label;
    DialogAnswer answer;
    std::string error;
  };
  const Case cases[] = {
      {"not a file URL", url("https://example.com/a.txt"), "URL is not a valid path"},
      {"another machine's file", url("file://server/share/a.txt"), "URL is not a valid path"},
      {"missing", path(dir_ + "/gone.txt"), "读取文件信息失败：no such file or directory"},
      {"one byte too many", path(sparse("big.txt", 20971521)), "本地文件不能超过 20 MB"},
      {"the length before the kind", path(sparse("big.zip", 20971521)), "本地文件不能超过 20 MB"},
      {"two extensions", path(file("archive.tar.gz", "x")),
       "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件"},
      {"ends in a dot", path(file("notes.", "x")),
       "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件"},
      {"no extension", path(file("README", "x")),
       "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件"},
      {"bad name, good kind", path(file("caf\xe9.txt", "x")), "无法读取文件名"},
      {"bad name, bad kind before the name", path(file("x.\xff", "x")),
       "暂不支持该文件格式；请选择图片、PDF、Office、文本或代码文件"},
      // These would block the read forever or never end it.
      {"FIFO", path(dir_ + "/pipe.txt"), "读取本地文件失败：not a regular file"},
      {"device", path(link("zero.txt", "/dev/zero")), "读取本地文件失败：not a regular file"},
      {"folder", path(dir_ + "/folder.md"), "读取本地文件失败：not a regular file"},
      // Opens, then fails on the first read, even for root.
      {"unreadable", path(link("mem.txt", "/proc/self/mem")),
       "读取本地文件失败：input/output error"},
  };
  for (const Case& c : cases) {
    const PickResult result = pick_local_attachment_blocking(c.answer);
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.error().message(), c.error) << c.label;
  }
}

// 20971520 = 3 × 6990506 + 2, so the encoding has 6990507 groups and 27962028 characters, and its
// last group of two zero bytes encodes as AAA=.
TEST_F(PickerTest, LargestFileIsAccepted) {
  const PickResult result = pick_local_attachment_blocking(path(sparse("max.pdf", 20971520)));
  ASSERT_TRUE(result.ok()) << result.error().message();
  const LocalAttachment& a = **result;
  EXPECT_EQ(a.size, 20971520u);
  EXPECT_EQ(a.data.size(), 27962028u);
  EXPECT_EQ(a.data.substr(a.data.size() - 4), "AAA=");
}

// A file whose content differs from the length the system reports (it grew
// after its length was read): the size is that of the bytes sent, and the
// read stops one byte past the limit.
TEST_F(PickerTest, SizeIsWhatWasReadAndTheReadIsBounded) {
  // With length 0 reported, readBounded starts with a one-byte buffer and grows it to used * 2 +
  // 4096 as reads continue.
  const std::string maps = link("maps.txt", "/proc/self/maps");  // reports length 0
  const common::Result<LocalAttachment> whole = readLocalAttachment(maps);
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_GT(whole->size, 0u);
  // Decoding back to exactly size bytes shows that size counts what was read, not the zero length
  // from stat.
  EXPECT_EQ(common::base64Decode(whole->data)->size(), whole->size);

  // Length 0 passes the stat check. With limit 16 the buffer grows to 17 bytes, the read stops
  // there, and 17 > 16 fails; the text says 20 MB because it is fixed.
  const common::Result<LocalAttachment> bounded = readLocalAttachment(maps, 16);
  ASSERT_FALSE(bounded.ok());
  EXPECT_EQ(bounded.error().message(), "本地文件不能超过 20 MB");
}

}  // namespace
}  // namespace kesto::desktop
