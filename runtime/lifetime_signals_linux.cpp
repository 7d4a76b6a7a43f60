#include <pthread.h>
#include <signal.h>

#include <thread>

#include "lifetime.h"

namespace kesto::runtime {

namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A client that leaves mid-answer must cost a write error, not the process.
  signal(SIGPIPE, SIG_IGN);
}

void watchStopSignals(const std::stop_source& service) {
  std::thread([service]() mutable {
    const sigset_t set = stopSignals();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) service.request_stop();
    }
  }).detach();
}

}  // namespace kesto::runtime
