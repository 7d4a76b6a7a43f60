#include "base/stop_wait.h"

#include <condition_variable>

#include "common/mutex.h"

namespace kesto::base {

bool sleepUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds d) {
  // The lock serves the condition variable alone; only the stop wakes it.
  common::Mutex mu;
  std::condition_variable_any cv;
  common::MutexLock lock(mu);
  cv.wait_for(mu, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace kesto::base
