// Stored documents are read once: later prompts take their text from the
// cache for as long as the file is the one it was taken from.
#include "documents/document_text_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/spawner.h"
#include "documents/testing/test_zip.h"

namespace kesto::documents {
namespace {

using testing::readFileOrDie;
using testing::TempDir;
using testing::writeFile;

// A PDF helper that notes each run in a log and prints the log's length, so
// every fresh extraction gives a new text.
class CountingHelper {
 public:
  CountingHelper() {
    writeFile(dir_.file("helper"), "#!/bin/sh\necho run >> " + log() +
                                       "\nwhile read line; do n=\"$n.\"; done < " + log() +
                                       "\necho \"第 $n 次\"\n");
    ::chmod(dir_.file("helper").c_str(), 0700);
    writeFile(log(), "");
  }
  std::string path() const { return dir_.file("helper"); }
  size_t runs() const { return readFileOrDie(log()).size() / 4; }

 private:
  std::string log() const { return dir_.file("runs.log"); }
  TempDir dir_;
};

TEST(DocumentTextCacheTest, AStoredFileIsReadOnceWhileItStaysTheSame) {
  CountingHelper helper;
  base::Spawner spawner;
  const DocumentReader reader(spawner, helper.path());
  TempDir dir;
  const std::string a = dir.file("a.pdf");
  const std::string b = dir.file("b.pdf");
  writeFile(a, "a");
  writeFile(b, "b");
  DocumentTextCache cache(reader);

  const struct {
    const char* what;
    std::function<void()> before;
    std::string path;
    std::string name;
    std::string text;  // expected; empty: a failure
    size_t runs;       // of the helper, in all, afterwards
  } steps[] = {
      {"first read", [] {}, a, "a.pdf", "第 . 次", 1},
      {"again: from the cache", [] {}, a, "a.pdf", "第 . 次", 1},
      {"another file", [] {}, b, "b.pdf", "第 .. 次", 2},
      {"the first again", [] {}, a, "a.pdf", "第 . 次", 2},
      {"the name decides the kind, so it is part of the key", [] {}, a, "a.txt", "a", 2},
      {"a file put in its place is read anew",
       [&] {
         writeFile(dir.file("new"), "a");
         std::filesystem::rename(dir.file("new"), a);
       },
       a, "a.pdf", "第 ... 次", 3},
      {"and kept in turn", [] {}, a, "a.pdf", "第 ... 次", 3},
      {"a file that is gone fails as before", [&] { ::unlink(a.c_str()); }, a, "a.pdf", "", 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.before();
    const common::Result<std::string> got = cache.extractDocument(s.path, s.name);
    if (s.text.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message().rfind("解析文件失败: open ", 0), 0u);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, s.text);
    }
    EXPECT_EQ(helper.runs(), s.runs);
  }
}

TEST(DocumentTextCacheTest, FailuresAndStopsAreNotKept) {
  TempDir dir;
  const std::string blank = dir.file("blank.txt");
  writeFile(blank, "  \n");
  base::Spawner spawner;
  const DocumentReader reader(spawner, "/nonexistent");
  DocumentTextCache cache(reader);
  EXPECT_FALSE(cache.extractDocument(blank, "blank.txt").ok());
  EXPECT_EQ(cache.size(), 0u);

  const std::string text = dir.file("a.txt");
  writeFile(text, "文字");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(cache.extractDocument(text, "a.txt", stop.get_token()).ok());
  EXPECT_EQ(cache.size(), 0u);
  // A stop stays a stop even for a text that is kept.
  ASSERT_TRUE(cache.extractDocument(text, "a.txt").ok());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(DocumentTextCacheTest, TheLeastRecentlyUsedTextsGoFirst) {
  CountingHelper helper;
  base::Spawner spawner;
  const DocumentReader reader(spawner, helper.path());
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d"}) writeFile(dir.file(name), name);
  // The n-th run's text takes 8 + n bytes: room for three of the first
  // texts, never four.
  DocumentTextCache cache(reader, 40);
  const struct {
    const char* file;
    size_t runs;  // in all, afterwards
  } steps[] = {
      {"a", 1}, {"b", 2}, {"c", 3},  // kept: c b a
      {"a", 3},                      // a c b
      {"d", 4},                      // b goes: d a c
      {"a", 4}, {"c", 4},            // c a d
      {"b", 5},                      // d goes: b c a
      {"d", 6},                      // a goes: d b c
      {"c", 6}, {"b", 6},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(cache.extractDocument(dir.file(steps[i].file), "x.pdf").ok());
    EXPECT_EQ(helper.runs(), steps[i].runs);
    EXPECT_LE(cache.size(), 3u);
  }
  // A text longer than the whole cache is not kept.
  DocumentTextCache tiny(reader, 4);
  ASSERT_TRUE(tiny.extractDocument(dir.file("a"), "x.pdf").ok());
  EXPECT_EQ(tiny.size(), 0u);
}

TEST(DocumentTextCacheTest, CallsFromManyThreadsAgree) {
  TempDir dir;
  base::Spawner spawner;
  const DocumentReader reader(spawner, "/nonexistent");
  DocumentTextCache cache(reader, 8000);
  std::vector<std::string> files;
  for (int i = 0; i < 16; ++i) {
    files.push_back(dir.file(std::to_string(i) + ".txt"));
    writeFile(files.back(), std::string(1000, static_cast<char>('a' + i)));
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        const int i = (n * 7 + t) % 16;
        auto got = cache.extractDocument(files[i], "x.txt");
        if (!got.ok() || *got != std::string(1000, static_cast<char>('a' + i))) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(cache.size(), 8u);
}

}  // namespace
}  // namespace kesto::documents
