/*
 * Runs the store against its built-in catalogue in a temporary folder, with sparse files standing
 * in for downloads. Each test checks a public call only through the files it finds or leaves. The
 * data path holds "[", "]" and "*", so that removing partial files by pattern would hit or miss
 * the wrong names.
 */
#include "models/store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kesto::models {
namespace {

namespace fs = std::filesystem;

// A models folder under a path that holds pattern characters, so that a
// glob-based match of partial files would go wrong.
class StoreTest : public ::testing::Test {
 protected:
  // mkdtemp replaces only the trailing XXXXXX, so the pattern characters stay in the path.
  // Store::New has to create both data and models below it.
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-models-[x]*-XXXXXX";
    root_ = mkdtemp(tmpl);
    auto store = Store::New(root_ + "/data/models");
    ASSERT_TRUE(store.ok()) << store.error().message();
    store_ = std::move(store).value();
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string& name) const { return store_->dir() + "/" + name; }

  // A file of `size` bytes that takes no disk space.
  void sparse(const std::string& name, int64_t size) {
    // ftruncate extends the empty file with a hole, which gives it a catalogue-sized length.
    const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }

  // Only the names directly inside the models folder, with no recursion and no paths.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(store_->dir())) names.insert(e.path().filename());
    return names;
  }

  // After recording a failure, the first entry is returned so the caller still gets a reference.
  const Model& entry(const std::string& id) const {
    for (const Model& m : catalog()) {
      if (m.ID == id) return m;
    }
    ADD_FAILURE() << "no entry " << id;
    return catalog()[0];
  }

  std::string root_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, NewCreatesTheFolderPrivate) {
  struct stat st;
  ASSERT_EQ(::stat(store_->dir().c_str(), &st), 0);
  // Only the permission bits are compared, so the file-type bits do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A part file, a chunk file and a projector's part file must not mark anything installed. Only the
// finished model file does.
TEST_F(StoreTest, ListShowsInstallStateAndIgnoresPartialFiles) {
  const Model& vision = entry("qwen3.5-4b-q4");
  const Model& lite = entry("qwen3-1.7b-q4");
  sparse(vision.Filename, vision.Size);
  sparse(lite.Filename + ".part", 1000);
  sparse(lite.Filename + ".part.chunk-0-99", 100);
  sparse(entry("gemma4-e4b-q4").VisionFilename + ".part", 10);

  const std::vector<Model> models = store_->List();
  ASSERT_EQ(models.size(), catalog().size());
  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i].ID);
    EXPECT_EQ(models[i].ID, catalog()[i].ID);
    // Exactly one entry is installed, and the listing follows catalogue order.
    EXPECT_EQ(models[i].Installed, models[i].ID == vision.ID);
    EXPECT_FALSE(models[i].VisionInstalled);
  }

  sparse(vision.VisionFilename, vision.VisionSize);
  EXPECT_TRUE(store_->Get(vision.ID)->VisionInstalled);
  // The catalogue itself never takes on the install state.
  EXPECT_FALSE(catalog()[1].Installed);
}

// The cases cover a partial file only, an ID that differs only in case, an empty ID, and projector
// lookups for an uninstalled projector, a model without images and an unknown ID.
TEST_F(StoreTest, PathsNameInstalledFilesOnly) {
  const Model& vision = entry("qwen3.5-4b-q4");
  sparse(vision.Filename, vision.Size);
  sparse(entry("qwen3-4b-q4").Filename + ".part", 5);

  EXPECT_EQ(store_->Path(vision.ID).value(), path(vision.Filename));
  struct Case {
    std::string id;
    bool vision;
    std::string error;
  } cases[] = {
      {"qwen3-4b-q4", false, "模型尚未下载"},  // a partial file only
      {"QWEN3-4B-Q4", false, "未知模型"},      // case counts
      {"", false, "未知模型"},
      {vision.ID, true, "图片识别组件尚未下载"},
      {"qwen3-1.7b-q4", true, "该模型不支持图片"},
      {"nope", true, "该模型不支持图片"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = c.vision ? store_->VisionPath(c.id) : store_->Path(c.id);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
  sparse(vision.VisionFilename, 1);
  EXPECT_EQ(store_->VisionPath(vision.ID).value(), path(vision.VisionFilename));
}

// The bystanders include near-miss names: ".partial", "chunk" without its dash, a prefixed name
// and "assembling2". Each must survive a delete of this model.
TEST_F(StoreTest, DeleteRemovesExactlyTheModelsFiles) {
  const Model& vision = entry("qwen3.5-9b-q4");
  const Model& lite = entry("qwen3-1.7b-q4");
  const std::string m = vision.Filename;
  const std::string v = vision.VisionFilename;
  // Files of other models, and names that only resemble partial files.
  const std::set<std::string> bystanders = {
      lite.Filename,           lite.Filename + ".part", lite.Filename + ".part.chunk-0-9",
      m + ".partial",          m + ".part.chunk",       "x" + m + ".part.chunk-0-1",
      v + ".part.assembling2",
  };
  struct Case {
    const char* name;
    std::string id;
    std::vector<std::string> present;
  } cases[] = {
      {"installed with projector",
       vision.ID,
       {m, v, m + ".part", m + ".part.chunk-0-99", v + ".part.chunk-0-4"}},
      {"never downloaded", vision.ID, {}},
      {"partial files only",
       vision.ID,
       {m + ".part", m + ".part.assembling", m + ".part.chunk-0-2", m + ".part.chunk-3-5",
        m + ".part.chunk-", m + ".part.chunk-[0]*"}},
      {"projector files without the model",
       vision.ID,
       {v, v + ".part", v + ".part.assembling", v + ".part.chunk-10-20"}},
      {"model without projector", lite.ID, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bystanders are recreated in every case, because the lite case deletes three of them and the
    // folder is emptied after each case.
    for (const std::string& name : bystanders) sparse(name, 3);
    for (const std::string& name : c.present) sparse(name, 7);
    std::set<std::string> expected = bystanders;
    // Deleting the lite model takes its own file and partial files out of the bystander set.
    if (c.id == lite.ID) {
      for (const char* suffix : {"", ".part", ".part.chunk-0-9"})
        expected.erase(lite.Filename + suffix);
    }

    ASSERT_TRUE(store_->Delete(c.id).ok());
    EXPECT_EQ(files(), expected);
    for (const auto& e : fs::directory_iterator(store_->dir())) fs::remove(e.path());
  }
}

TEST_F(StoreTest, DeleteFailures) {
  const Model& vision = entry("qwen3.5-4b-q4");
  // The ID differs only in case, so it is unknown.
  EXPECT_EQ(store_->Delete("Qwen3.5-4b-q4").error().message(), "未知模型");

  // A model file that cannot be removed keeps everything else in place.
  fs::create_directory(path(vision.Filename));
  // unlink cannot remove a directory with a file inside, and the error is not ENOENT, so Delete
  // stops before touching anything else.
  sparse(vision.Filename + "/inner", 1);
  sparse(vision.Filename + ".part", 1);
  sparse(vision.VisionFilename, 1);
  common::Status s = store_->Delete(vision.ID);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), common::ErrorKind::kFileSystem);
  // The error names the model path that could not be removed.
  EXPECT_NE(s.error().message().find(path(vision.Filename)), std::string::npos)
      << s.error().message();
  EXPECT_TRUE(fs::exists(path(vision.Filename + ".part")));
  EXPECT_TRUE(fs::exists(path(vision.VisionFilename)));
}

}  // namespace
}  // namespace kesto::models
