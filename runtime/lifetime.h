// Ties the runtime's life to its signals and to the desktop program that started it.
#pragma once

#include <sys/types.h>
#include <stop_token>

namespace kesto::runtime {

// Blocks the interrupt and termination signals in the calling thread and in
// every thread created after it; call first thing in main.
void blockStopSignals();

// Starts the task that turns the first interrupt or termination signal into a
// stop of `service`.
void watchStopSignals(const std::stop_source& service);

// Polls the parent once a second and stops `service` when it has ended. No
// watch for a parent id below 2; a parent that cannot be watched stops
// `service` at once. Ends quietly when `service` stops.
void watchParent(std::stop_source service, pid_t parent);

}  // namespace kesto::runtime
