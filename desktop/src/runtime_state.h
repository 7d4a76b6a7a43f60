// What the shell keeps of the running runtime for the program's life.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "framework/plugins/child_process_plugin.h"
#include "src/runtime_refusal.h"

namespace kesto::desktop {

struct RuntimeState {
  std::string base_url;  // "http://127.0.0.1:PORT"; never changes, read without the lock
  std::string token;     // "ks_" and 64 hex digits; never changes
  // Shared with the output forwarder, which notes the runtime's end there.
  std::shared_ptr<const RuntimeRefusal> refusal;
  common::Mutex childMu;
  // The runtime process from its launch until stop_runtime takes it.
  std::optional<framework::ChildHandle> child GUARDED_BY(childMu);
};

}  // namespace kesto::desktop
