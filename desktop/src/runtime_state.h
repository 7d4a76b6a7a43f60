// What the shell keeps of the running runtime for the program's life.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "framework/plugins/child_process_plugin.h"

namespace kesto::desktop {

struct RuntimeState {
  std::string base_url;  // "http://127.0.0.1:PORT"; never changes, read without the lock
  std::string token;     // "ks_" and 64 hex digits; never changes
  std::mutex childMu;
  // The runtime process from its launch until stop_runtime takes it; guarded by childMu.
  std::optional<framework::ChildHandle> child;
};

}  // namespace kesto::desktop
