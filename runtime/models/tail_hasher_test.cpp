#include "models/tail_hasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/hex.h"

namespace kesto::models {
namespace {

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return common::hexOf({digest, len});
}

std::string bytesOf(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void append(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class TailHasherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-tail-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A file hashed while another thread appends to it in uneven pieces, reports
// lagging behind, gives the digest of what is on disk in the end.
TEST_F(TailHasherTest, FollowsAGrowingFile) {
  const std::string path = dir_ + "/part";
  const std::string data = bytesOf(5 * 1024 * 1024 + 77, 1);
  const size_t steps[] = {1, 16384, 700000, 3, 2 * 1024 * 1024 + 5};
  struct Case {
    const char* name;
    size_t already;  // on disk before the hasher starts: a resumed prefix
  } cases[] = {{"fresh", 0}, {"resumed", 1234567}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    append(path, std::string_view(data).substr(0, c.already));
    TailHasher hasher({TailHasher::Piece{path}});
    hasher.grown(0, static_cast<int64_t>(c.already));
    std::thread writer([&] {
      size_t at = c.already;
      for (size_t i = 0; at < data.size(); ++i) {
        const size_t n = std::min(steps[i % std::size(steps)], data.size() - at);
        append(path, std::string_view(data).substr(at, n));
        at += n;
        hasher.grown(0, static_cast<int64_t>(at));
      }
    });
    writer.join();
    common::Result<std::string> hex = hasher.finish();
    ASSERT_TRUE(hex.ok()) << hex.error().message();
    EXPECT_EQ(*hex, sha256Hex(data));
  }
}

// A file started over (a whole answer to a resumed request) is hashed again
// from its first byte; bytes never reported are hashed all the same.
TEST_F(TailHasherTest, StartsOverAndHashesTheWholeFile) {
  const std::string path = dir_ + "/part";
  const std::string stale = bytesOf(3 * 1024 * 1024, 2);
  const std::string fresh = bytesOf(4 * 1024 * 1024 + 1, 3);
  append(path, stale);
  TailHasher hasher({TailHasher::Piece{path}});
  hasher.grown(0, static_cast<int64_t>(stale.size()));
  hasher.restart();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << fresh.substr(0, 1024 * 1024);
  hasher.grown(0, 1024 * 1024);
  append(path, fresh.substr(1024 * 1024));  // never reported
  common::Result<std::string> hex = hasher.finish();
  ASSERT_TRUE(hex.ok()) << hex.error().message();
  EXPECT_EQ(*hex, sha256Hex(fresh));
}

// The ranged road's shape: a prefix copied into the joined file by the hasher,
// and stretches of the joined file that others write out of order.
TEST_F(TailHasherTest, JoinsAPrefixAndHashesStretchesInOrder) {
  const std::string prefixPath = dir_ + "/part";
  const std::string joined = dir_ + "/joined";
  const std::string data = bytesOf(3 * 1024 * 1024 + 10, 4);
  const int64_t p = 1024 * 1024 + 1;
  const int64_t mid = 2 * 1024 * 1024;
  append(prefixPath, std::string_view(data).substr(0, static_cast<size_t>(p)));
  const int fd = ::open(joined.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  TailHasher hasher({{prefixPath, 0, p, true},
                     {joined, p, mid - p, false},
                     {joined, mid, static_cast<int64_t>(data.size()) - mid, false}},
                    joined);
  hasher.grown(0, p, true);
  // The later stretch arrives first.
  auto put = [&](int64_t from, int64_t to) {
    ASSERT_EQ(::pwrite(fd, data.data() + from, static_cast<size_t>(to - from), from), to - from);
  };
  put(mid, static_cast<int64_t>(data.size()));
  hasher.grown(2, static_cast<int64_t>(data.size()) - mid, true);
  put(p, mid);
  hasher.grown(1, mid - p, true);
  ASSERT_EQ(::close(fd), 0);
  common::Result<std::string> hex = hasher.finish();
  ASSERT_TRUE(hex.ok()) << hex.error().message();
  EXPECT_EQ(*hex, sha256Hex(data));
  EXPECT_TRUE(readAll(joined) == data);
}

// What cannot be read is the result, never a digest of fewer bytes.
TEST_F(TailHasherTest, FailsOnFilesItCannotRead) {
  const std::string path = dir_ + "/part";
  append(path, "abc");
  struct Case {
    const char* name;
    std::vector<TailHasher::Piece> pieces;
  } cases[] = {
      {"a missing file", {{dir_ + "/missing"}}},
      {"a stretch beyond the file's end", {{path, 1, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TailHasher hasher(c.pieces);
    common::Result<std::string> hex = hasher.finish();
    ASSERT_FALSE(hex.ok());
    EXPECT_TRUE(hex.error().is(common::ErrorKind::kFileSystem)) << hex.error().message();
  }
  // Reported bytes that are no longer there.
  TailHasher hasher({TailHasher::Piece{path}});
  hasher.grown(0, 3);
  ASSERT_EQ(::truncate(path.c_str(), 1), 0);
  common::Result<std::string> hex = hasher.finish();
  ASSERT_FALSE(hex.ok());
  EXPECT_TRUE(hex.error().is(common::ErrorKind::kFileSystem)) << hex.error().message();
}

}  // namespace
}  // namespace kesto::models
