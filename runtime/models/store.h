// The model store: the catalogue's models, which of their files are present in
// the models folder, and removing them. One per runtime, shared by reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "common/result.h"
#include "models/catalog.h"
#include "models/download_client.h"
#include "models/downloader.h"
#include "models/proxy.h"

namespace kesto::models {

// The store's refusals that the routes answer as they stand.
inline constexpr std::string_view kModelNotInstalled = "模型尚未安装";
inline constexpr std::string_view kVisionNotDownloaded = "图片识别组件尚未下载";

// What tests replace; the runtime uses the defaults.
struct StoreOptions {
  // Empty: the built-in catalogue.
  std::vector<Model> catalog;
  // The wait before attempt n + 1; empty: downloadRetryDelay.
  RetryDelayFn retryDelay;
  // Time limits of the download client; its proxy and extra trust anchors
  // come from `env`.
  ClientOptions client;
  EnvLookup env = processEnv;
};

class Store {
 public:
  // Creates the models folder (mode 0700); fails only when it cannot.
  static common::Result<std::unique_ptr<Store>> New(std::string dir,
                                                    StoreOptions options = StoreOptions());
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A fresh copy of the catalogue in its order, with the install state of this
  // moment: a file that cannot be looked at counts as absent.
  std::vector<Model> List() const;
  // The entry whose ID equals `id` byte for byte, with its install state.
  std::optional<Model> Get(const std::string& id) const;
  // The installed model file: "未知模型" or "模型尚未下载" otherwise.
  common::Result<std::string> Path(const std::string& id) const;
  // The installed vision projector: "该模型不支持图片" or "图片识别组件尚未下载" otherwise.
  common::Result<std::string> VisionPath(const std::string& id) const;
  // Removes the model's file, its vision projector and every partial file of
  // both. Waits for a running pull. A model file that exists but cannot be
  // removed is the result, and then nothing else is removed.
  common::Status Delete(const std::string& id);

  // Fetches the model's missing files: the model file, then its vision
  // projector. One pull or delete runs at a time; the others wait. A stop
  // ends the download at once and keeps its partial files for the next pull.
  common::Status Pull(std::stop_token stop, const std::string& id, const ProgressFn& progress);
  // Fetches the vision projector of a model whose model file is installed.
  common::Status PullVision(std::stop_token stop, const std::string& id,
                            const ProgressFn& progress);

  const std::string& dir() const { return dir_; }

 private:
  Store(std::string dir, std::vector<Model> entries, std::unique_ptr<Downloader> downloader);
  bool present(const std::string& filename) const;
  common::Status pullArtifacts(std::stop_token stop, const std::vector<artifact>& files,
                               const ProgressFn& progress) REQUIRES(mu_);

  const std::string dir_;
  const std::vector<Model> catalog_;
  const std::unique_ptr<Downloader> downloader_;
  common::Mutex mu_;  // held by every pull and delete: one at a time
};

// Removes what a download of `path` may have left: "<path>.part",
// "<path>.part.assembling" and every "<path>.part.chunk-*". Failures are ignored.
void removePartialArtifacts(const std::string& path);

}  // namespace kesto::models
