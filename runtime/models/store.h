// The model store: the catalogue's models and their files in the models folder.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace kesto::models {

class Store {
 public:
  // Creates the models folder (mode 0700); fails only when it cannot.
  static base::Result<std::unique_ptr<Store>> New(std::string dir);

  const std::string& dir() const { return dir_; }

 private:
  explicit Store(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace kesto::models
