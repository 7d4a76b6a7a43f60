// The application's two pools: one for asynchronous tasks and one for
// blocking work (a dialog, a file read), so a blocking job never holds a
// task worker.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace framework {

class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();  // runs what was posted, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs the job on a worker; a job that throws ends only itself.
  void post(std::function<void()> job);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Pools {
 public:
  Pools();

  // An asynchronous task: runs to its end, nobody waits for it.
  void spawn(std::function<void()> task) { tasks_.post(std::move(task)); }

  // Blocking work on the blocking pool.
  void spawnBlocking(std::function<void()> job) { blocking_.post(std::move(job)); }

  // Runs the job on the blocking pool, then hands its value to `then` on the
  // task pool; a job that throws hands over the exception's description.
  template <typename T>
  void blockingThen(std::function<T()> job, std::function<void(common::Result<T>)> then) {
    blocking_.post([this, job = std::move(job), then = std::move(then)]() mutable {
      auto result =
          std::make_shared<common::Result<T>>(common::Internal("the task did not finish"));
      try {
        *result = job();
      } catch (const std::exception& e) {
        *result = common::Internal(e.what());
      } catch (...) {
        *result = common::Internal("unknown failure");
      }
      tasks_.post([then = std::move(then), result] { then(std::move(*result)); });
    });
  }

 private:
  // Declared first so it is destroyed last: blocking jobs post onto it.
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace framework
