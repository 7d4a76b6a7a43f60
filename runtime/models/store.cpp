#include "models/store.h"

#include "base/files.h"

namespace kesto::models {

base::Result<std::unique_ptr<Store>> Store::New(std::string dir) {
  if (base::Status s = base::makeDirs(dir); !s) return s.error();
  return std::unique_ptr<Store>(new Store(std::move(dir)));
}

}  // namespace kesto::models
