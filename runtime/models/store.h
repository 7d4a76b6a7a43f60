// The model store: the catalogue's models, which of their files are present in
// the models folder, and removing them. One per runtime, shared by reference.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "models/model.h"

namespace kesto::models {

// What tests replace; the runtime uses the defaults.
struct StoreOptions {
  // Empty: the built-in catalogue.
  std::vector<Model> catalog;
};

class Store {
 public:
  // Creates the models folder (mode 0700); fails only when it cannot.
  static base::Result<std::unique_ptr<Store>> New(std::string dir,
                                                  StoreOptions options = StoreOptions());

  // A fresh copy of the catalogue in its order, with the install state of this
  // moment: a file that cannot be looked at counts as absent.
  std::vector<Model> List() const;
  // The entry whose ID equals `id` byte for byte, with its install state.
  std::optional<Model> Get(const std::string& id) const;
  // The installed model file: "未知模型" or "模型尚未下载" otherwise.
  base::Result<std::string> Path(const std::string& id) const;
  // The installed vision projector: "该模型不支持图片" or "图片识别组件尚未下载" otherwise.
  base::Result<std::string> VisionPath(const std::string& id) const;
  // Removes the model's file, its vision projector and every partial file of
  // both. Waits for a running pull. A model file that exists but cannot be
  // removed is the result, and then nothing else is removed.
  base::Status Delete(const std::string& id);

  const std::string& dir() const { return dir_; }

 private:
  Store(std::string dir, StoreOptions options);
  bool present(const std::string& filename) const;

  const std::string dir_;
  const std::vector<Model> catalog_;
  std::mutex mu_;  // held by every pull and delete: one at a time
};

// Removes what a download of `path` may have left: "<path>.part",
// "<path>.part.assembling" and every "<path>.part.chunk-*". Failures are ignored.
void removePartialArtifacts(const std::string& path);

}  // namespace kesto::models
