/*
 * Runs every fork and exec on one worker thread. spawn() queues a Job for its request and blocks
 * on the job's future, while the thread started in the constructor takes jobs in order and answers
 * each with spawnNow. spawnNow learns whether exec worked through a close-on-exec pipe, where the
 * child writes its errno only when execve fails. The destructor sets stopping, wakes the thread
 * and joins it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <future>
#include <thread>

#include "common/errno_text.h"
#include "common/file_descriptor.h"
#include "common/mutex.h"
#include "common/spawner.h"

namespace common {

// Lives on the stack of the spawn() call, which stays blocked until `done` is set, so both
// pointers remain valid while the worker uses them.
struct Job {
  const SpawnRequest* request;
  std::promise<Spawned> done;
};

struct Spawner::State {
  Mutex mu;
  CondVar cv;
  std::deque<Job*> jobs GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  std::thread thread;
};

namespace {

Spawned failed(Spawned::Failure failure, int err, std::string message) {
  return {-1, failure, err, std::move(message)};
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(char* const* argv, char* const* envp, const SpawnRequest& request,
                            int devNull, int reportFd, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have gone between fork and prctl.
  if (getppid() != parent) _exit(127);
  setpgid(0, 0);
  sigset_t all;
  sigemptyset(&all);
  // The child inherits the forking thread's signal mask; clearing it lets the program receive
  // signals.
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // An ignored SIGPIPE would stay ignored across exec, so the default is restored.
  signal(SIGPIPE, SIG_DFL);
  dup2(request.stdinFd >= 0 ? request.stdinFd : devNull, STDIN_FILENO);
  dup2(request.stdoutFd >= 0 ? request.stdoutFd : devNull, STDOUT_FILENO);
  dup2(request.stderrFd >= 0 ? request.stderrFd : devNull, STDERR_FILENO);
  // Keep only the three standard streams and the exec report pipe (close-on-exec).
  if (reportFd > 3) {
    syscall(SYS_close_range, 3u, static_cast<unsigned>(reportFd - 1), 0u);
  }
  // With reportFd at 3, only this call runs, closing everything above it.
  syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), ~0u, 0u);
  execve(argv[0], argv, envp);
  const int e = errno;
  // Reached only when execve failed; the parent reads this errno as the kExec cause.
  ssize_t ignored = write(reportFd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

Spawned spawnNow(const SpawnRequest& request) {
  if (request.argv.empty()) return failed(Spawned::Failure::kNoProgram, 0, "spawn: no program");
  std::vector<char*> argv;
  // execve takes non-const pointers; they stay valid while `request` lives, which spans the whole
  // call.
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull.valid()) {
    const int e = errno;
    return failed(Spawned::Failure::kSetup, e, "open /dev/null: " + errnoText(e));
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    return failed(Spawned::Failure::kSetup, e, "pipe: " + errnoText(e));
  }
  FileDescriptor reportRead(report[0]);
  FileDescriptor reportWrite(report[1]);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    execChild(argv.data(), envp.data(), request, devNull.get(), reportWrite.get(), parent);
  }
  // errno is saved before the reset() calls below can change it.
  const int forkErr = errno;
  // The child holds its own copies now; the read below ends when it execs.
  reportWrite.reset();
  devNull.reset();
  if (pid < 0) return failed(Spawned::Failure::kSetup, forkErr, "fork: " + errnoText(forkErr));
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  // n == 0 is end-of-file: exec closed the child's copy of the pipe, so the program started.
  if (n > 0) {
    // exec failed: the child is gone already; reap it here.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return failed(Spawned::Failure::kExec, childErr,
                  "fork/exec " + request.argv[0] + ": " + errnoText(childErr));
  }
  return {pid, Spawned::Failure::kNone, 0, {}};
}

}  // namespace

Spawner::Spawner() : state_(std::make_unique<State>()) {
  State* s = state_.get();
  s->thread = std::thread([s] {
    for (;;) {
      Job* job = nullptr;
      {
        MutexLock lock(s->mu);
        while (!s->stopping && s->jobs.empty()) s->cv.wait(s->mu);
        // Jobs are empty here only when stopping, so queued jobs are still served before the
        // thread ends.
        if (s->jobs.empty()) return;
        job = s->jobs.front();
        s->jobs.pop_front();
      }
      // spawnNow runs outside the lock, so other callers can queue while a fork is under way.
      job->done.set_value(spawnNow(*job->request));
    }
  });
}

Spawner::~Spawner() {
  {
    MutexLock lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notifyAll();
  state_->thread.join();
}

Spawned Spawner::spawn(const SpawnRequest& request) {
  Job job{&request, {}};
  auto done = job.done.get_future();
  {
    MutexLock lock(state_->mu);
    // Once stopping is set, nothing is queued, so no caller waits on a thread that has ended.
    if (state_->stopping) return failed(Spawned::Failure::kStopping, 0, "spawn: shutting down");
    state_->jobs.push_back(&job);
  }
  state_->cv.notifyOne();
  return done.get();
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace common
