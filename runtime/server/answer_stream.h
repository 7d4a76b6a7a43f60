// What the answer stream takes from the route that starts it.
#pragma once

#include <chrono>
#include <functional>

#include "chats/chat_store.h"
#include "common/result.h"

namespace kesto::server {

// The change a route made for its answer, not yet seen saved, and how the
// route refuses when that save fails.
struct RouteSave {
  chats::PendingSave saved;
  std::function<void(const common::Error&)> refuse;
};

// Saves of the growing answer are at least this far apart.
inline constexpr std::chrono::milliseconds kAnswerSaveInterval{300};

}  // namespace kesto::server
