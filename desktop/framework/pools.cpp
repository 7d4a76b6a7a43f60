#include "framework/pools.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace framework {

struct ThreadPool::State {
  std::mutex mu;  // guards jobs and stopping
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
};

ThreadPool::ThreadPool(unsigned threads) : state_(std::make_unique<State>()) {
  State* s = state_.get();
  for (unsigned i = 0; i < std::max(1u, threads); ++i) {
    s->threads.emplace_back([s] {
      std::unique_lock lock(s->mu);
      for (;;) {
        s->cv.wait(lock, [s] { return s->stopping || !s->jobs.empty(); });
        if (s->jobs.empty()) return;
        auto job = std::move(s->jobs.front());
        s->jobs.pop_front();
        lock.unlock();
        try {
          job();
        } catch (...) {
          // A failed task ends alone; the pool keeps serving.
        }
        lock.lock();
      }
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  for (auto& t : state_->threads) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(std::move(job));
  }
  state_->cv.notify_one();
}

namespace {
unsigned taskThreads() { return std::max(4u, std::thread::hardware_concurrency()); }
}  // namespace

// Blocking work waits on people (a dialog) and disks, not on processors, so
// that pool is wider than the machine.
Pools::Pools() : tasks_(taskThreads()), blocking_(16) {}

}  // namespace framework
