#include "base/stop_wait.h"

#include <condition_variable>
#include <mutex>

namespace kesto::base {

bool sleepUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds d) {
  // The lock serves the condition variable alone; only the stop wakes it.
  std::mutex mu;
  std::condition_variable_any cv;
  // cppcheck-suppress localMutex
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace kesto::base
