/*
 * Starts child processes from one dedicated thread. spawn() queues a job under the shared lock and
 * blocks on its future, and the thread pops jobs in order and runs spawnNow for each. spawnNow
 * forks, and the child sets itself up and execs. If exec fails, the child writes errno into a
 * close-on-exec pipe, so the parent's read gets end-of-file on success and the error number
 * otherwise. The destructor sets stopping, wakes the thread and joins it, and jobs already queued
 * still run before the thread returns.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "base/spawner.h"

#include "base/files.h"
#include "base/mutex.h"

namespace kesto::base {

// Lives on the caller's stack in spawn(), so the queued pointer stays valid only because spawn()
// waits on done before it returns.
struct Job {
  const SpawnRequest* request;
  std::promise<Result<pid_t>> done;
};

struct Spawner::State {
  Mutex mu;
  CondVar cv;
  std::deque<Job*> jobs GUARDED_BY(mu);
  bool stopping GUARDED_BY(mu) = false;
  std::thread thread;
};

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(char* const* argv, char* const* envp, int out, int err, int devNull,
                            int reportFd, pid_t parent) {
  // This signal follows the forking thread's death, which is why forks happen on the spawner's
  // long-lived thread.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have gone between fork and prctl.
  if (getppid() != parent) _exit(127);
  // The child leads its own process group, whose id equals its pid.
  setpgid(0, 0);
  sigset_t all;
  sigemptyset(&all);
  // Blocked signals and ignored dispositions survive exec, so both are reset to defaults here.
  sigprocmask(SIG_SETMASK, &all, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Stdin is always /dev/null, and a negative output descriptor is also sent there.
  dup2(devNull, STDIN_FILENO);
  dup2(out >= 0 ? out : devNull, STDOUT_FILENO);
  dup2(err >= 0 ? err : devNull, STDERR_FILENO);
  // Keep only the three standard streams and the exec report pipe (close-on-exec).
  if (reportFd > 3) {
    // With reportFd 7, this closes 3 to 6 and the next call closes 8 upward, so only 0 to 2 and
    // the report pipe remain.
    syscall(SYS_close_range, 3u, static_cast<unsigned>(reportFd - 1), 0u);
  }
  syscall(SYS_close_range, static_cast<unsigned>(reportFd + 1), ~0u, 0u);
  execve(argv[0], argv, envp);
  const int e = errno;
  ssize_t ignored = write(reportFd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

Result<pid_t> spawnNow(const SpawnRequest& request) {
  if (request.argv.empty()) return InvalidArgument("spawn: no program");
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // Close-on-exec applies to the originals only; the dup2 copies in the child stay open across
  // exec.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return FileSystem(std::string("open /dev/null: ") + errnoText(errno));
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    ::close(devNull);
    return Internal(std::string("pipe: ") + errnoText(errno));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(report[0]);
    execChild(argv.data(), envp.data(), request.stdoutFd, request.stderrFd, devNull, report[1],
              parent);
  }
  // errno is saved now because the close calls below may overwrite it.
  const int forkErr = errno;
  ::close(report[1]);
  ::close(devNull);
  if (pid < 0) {
    ::close(report[0]);
    return Internal(std::string("fork: ") + errnoText(forkErr));
  }
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A byte read means exec failed; end-of-file means exec closed the write end.
  if (n > 0) {
    // exec failed: the child is gone already; reap it here.
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return FileSystem("fork/exec " + request.argv[0] + ": " + errnoText(childErr));
  }
  return pid;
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
        if (s->jobs.empty()) return;
        job = s->jobs.front();
        s->jobs.pop_front();
      }
      // The result is delivered outside the lock, so new spawn calls can queue meanwhile.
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

Result<pid_t> Spawner::spawn(const SpawnRequest& request) {
  Job job{&request, {}};
  auto done = job.done.get_future();
  {
    MutexLock lock(state_->mu);
    // Checking stopping under the same lock the destructor sets it with means no job is queued
    // after the thread may have returned.
    if (state_->stopping) return Error(ErrorKind::kCancelled, "spawn: shutting down");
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

}  // namespace kesto::base
