// Waiting that a stop cuts short, for retries, health probes and ticks.
#pragma once

#include <chrono>
#include <stop_token>

namespace kesto::base {

// Sleeps for `d` unless `stop` comes first; false when it did.
bool sleepUnlessStopped(const std::stop_token& stop, std::chrono::milliseconds d);

}  // namespace kesto::base
