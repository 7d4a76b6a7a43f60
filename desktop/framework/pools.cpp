#include "framework/pools.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace framework {

struct ThreadPool::State {
  common::Mutex mu;
  common::CondVar cv;
  std::deque<std::function<void()>> jobs GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  std::vector<std::thread> threads;
};

ThreadPool::ThreadPool(unsigned threads) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    s->threads.emplace_back([s] {
      for (;;) {
        std::function<void()> job;
        {
          common::MutexLock lock(s->mu);
          while (!s->stopping && s->jobs.empty()) s->cv.wait(s->mu);
          if (s->jobs.empty()) return;
          job = std::move(s->jobs.front());
          s->jobs.pop_front();
        }
        try {
          job();
        } catch (...) {
          // A failed task ends alone; the pool keeps serving.
        }
      }
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    common::MutexLock lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notifyAll();
  for (auto& t : state_->threads) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    common::MutexLock lock(state_->mu);
    state_->jobs.push_back(std::move(job));
  }
  state_->cv.notifyOne();
}

namespace {
unsigned taskThreads() { return std::max(4u, std::thread::hardware_concurrency()); }
}  // namespace

// Blocking work waits on people (a dialog) and disks, not on processors, so
// that pool is wider than the machine.
Pools::Pools() : tasks_(taskThreads()), blocking_(16) {}

}  // namespace framework
