// Every conversation of the runtime, in memory and in "chats.json".
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace kesto::server {

class chatStore {
 public:
  static base::Result<std::unique_ptr<chatStore>> open(std::string path);

 private:
  explicit chatStore(std::string path) : path_(std::move(path)) {}
  const std::string path_;
};

inline base::Result<std::unique_ptr<chatStore>> newChatStore(std::string path) {
  return chatStore::open(std::move(path));
}

}  // namespace kesto::server
