#include "server/chat_store.h"

namespace kesto::server {

base::Result<std::unique_ptr<chatStore>> chatStore::open(std::string path) {
  return std::unique_ptr<chatStore>(new chatStore(std::move(path)));
}

}  // namespace kesto::server
