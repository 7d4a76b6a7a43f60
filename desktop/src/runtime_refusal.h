// Why the runtime does not serve, in the words the page shows: the runtime
// turns a start away when another one holds the data folder, and without
// this the page would only wait for a runtime that never comes.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "src/runtime_output.h"

namespace kesto::desktop {

class RuntimeRefusal {
 public:
  explicit RuntimeRefusal(std::string home) : home_(std::move(home)) {}

  // Notes how the runtime ended; only a start refused for its data folder
  // counts.
  void noteEnd(const TerminatedPayload& end);
  // The text for the page once such an end was seen, else nothing.
  std::optional<std::string> text() const;

 private:
  const std::string home_;
  std::atomic<bool> folderHeld_{false};
};

}  // namespace kesto::desktop
