// A download test's world: a throw-away CA, files of known bytes and digests,
// a Store over a fresh models folder with short time limits, and the progress
// it reported.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/spawner.h"
#include "common/files.h"
#include "common/hex.h"
#include "models/store.h"
#include "models/testing/fault_server.h"
#include "models/testing/rig.h"

namespace kesto::models::testing {

inline constexpr int64_t kMiB = 1024 * 1024;

inline std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return common::hexOf({digest, len});
}

inline std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Shared by every test of a suite: made once, since the CA costs a few processes.
struct PullWorld {
  base::Spawner spawner;
  std::string dir = makeTempDir("kesto-pull");
  TestPKI pki = TestPKI::make(spawner, dir);
  std::string root = dir + "/files";
  // Above the probe threshold (model and projector), and one below it.
  std::string model = randomBytes(9 * kMiB + 12345, 1);
  std::string vision = randomBytes(11 * kMiB + 3, 2);
  std::string small = randomBytes(1 * kMiB + 7, 3);

  PullWorld() {
    (void)common::makeDirs(root);
    std::ofstream(root + "/model.gguf", std::ios::binary) << model;
    std::ofstream(root + "/vision.gguf", std::ios::binary) << vision;
    std::ofstream(root + "/small.gguf", std::ios::binary) << small;
  }
  ~PullWorld() { std::filesystem::remove_all(dir); }
};

class PullTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = new PullWorld(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(world_->pki.error, "");
    home_ = makeTempDir("kesto-pull-home");
    models_ = home_ + "/models";
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(home_);
  }

  static PullWorld& world() { return *world_; }

  // The test catalogue: "vision" (model and projector above the threshold)
  // and "small" (below it), served under `base`.
  static std::vector<Model> catalogAt(const std::string& base) {
    Model v;
    v.ID = "vision";
    v.Filename = "model.gguf";
    v.DownloadURL = base + "/model.gguf";
    v.SHA256 = sha256Hex(world_->model);
    v.Size = static_cast<int64_t>(world_->model.size());
    v.SupportsImage = true;
    v.VisionFilename = "vision.gguf";
    v.VisionURL = base + "/vision.gguf";
    v.VisionSHA256 = sha256Hex(world_->vision);
    v.VisionSize = static_cast<int64_t>(world_->vision.size());
    Model s;
    s.ID = "small";
    s.Filename = "small.gguf";
    s.DownloadURL = base + "/small.gguf";
    s.SHA256 = sha256Hex(world_->small);
    s.Size = static_cast<int64_t>(world_->small.size());
    return {v, s};
  }

  // A store over the fresh models folder; `env` adds to the test CA.
  void openStore(std::vector<Model> catalog, std::map<std::string, std::string> env = {}) {
    env.emplace("SSL_CERT_FILE", world_->pki.caFile);
    StoreOptions o;
    o.catalog = std::move(catalog);
    o.retryDelay = [this](int n) {
      waits_.push_back(n);
      return delay_;
    };
    o.client.headTimeout = std::chrono::milliseconds(1500);
    o.client.stallTimeout = std::chrono::milliseconds(400);
    o.env = [env](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    auto store = Store::New(models_, std::move(o));
    ASSERT_TRUE(store.ok());
    store_ = std::move(store).value();
  }

  common::Status pull(const std::string& id, std::stop_source* stop = nullptr,
                      const std::function<void(const Progress&)>& also = nullptr) {
    reports_.clear();
    std::stop_source own;
    std::stop_source& s = stop != nullptr ? *stop : own;
    return store_->Pull(s.get_token(), id, [&](const Progress& p) {
      reports_.push_back(p);
      if (also) also(p);
    });
  }

  std::string file(const std::string& name) const { return readAll(models_ + "/" + name); }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(models_ + "/" + name);
  }
  // The files left in the models folder.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(models_)) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline PullWorld* world_ = nullptr;
  std::string home_;
  std::string models_;
  std::unique_ptr<Store> store_;
  std::vector<Progress> reports_;
  std::vector<int> waits_;
  std::chrono::milliseconds delay_{0};  // every wait between attempts
};

}  // namespace kesto::models::testing
