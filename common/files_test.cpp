/*
 * Tests that writeFileAtomic creates missing folders, replaces an existing file and leaves no
 * temporary sibling, with modes 0600 and 0700, and that failures keep their ErrorKind.
 */
#include "common/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace common {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/common-files-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array rather than
    // a string literal.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemp) {
  const std::string path = dir_ + "/a/b/settings.json";
  ASSERT_TRUE(writeFileAtomic(path, "one").ok());
  ASSERT_TRUE(writeFileAtomic(path, "two").ok());
  EXPECT_EQ(*readFile(path), "two");
  EXPECT_FALSE(fileExists(path + ".tmp"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/a/b").c_str(), &st), 0);
  // The parent folders made by the first write carry mode 0700, not the process umask's default.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(FilesTest, ErrorsKeepTheirKind) {
  auto missing = readFile(dir_ + "/none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrorKind::kNotFound));
  ASSERT_TRUE(writeFileAtomic(dir_ + "/file", "x").ok());
  // The parent here is a regular file, so the folder cannot be made; the failure is kFileSystem
  // rather than kNotFound.
  Status s = makeDirs(dir_ + "/file/sub");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrorKind::kFileSystem));
  // A folder in the way of the rename fails and keeps it.
  ASSERT_TRUE(makeDirs(dir_ + "/taken").ok());
  EXPECT_FALSE(writeFileAtomic(dir_ + "/taken", "x").ok());
}

}  // namespace
}  // namespace common
