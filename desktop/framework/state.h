// Managed state: one value per type for the application's life, looked up by
// type from any thread.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "common/mutex.h"

namespace framework {

class ManagedState {
 public:
  // Keeps the value; false (and the value dropped) when one of its type is there.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    common::MutexLock lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The value of that type, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> get() const {
    common::MutexLock lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable common::Mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_ GUARDED_BY(mu_);
};

}  // namespace framework
