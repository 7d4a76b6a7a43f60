#include "framework/plugins/child_process_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "framework/paths.h"

extern char** environ;

namespace framework {

struct ChildState {
  pid_t pid = -1;
  int stdinFd = -1;  // never written; closed when the process has ended

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::deque<ChildEvent> events;
  bool ended = false;   // the stream is closed
  bool reaped = false;  // the pid may be reused: no more signals
};

namespace {

std::string errnoText(int e) { return std::strerror(e); }

void push(ChildState& s, ChildEvent event) {
  {
    std::lock_guard lock(s.mu);
    s.events.push_back(std::move(event));
  }
  s.cv.notify_all();
}

// Reads both pipes to their ends, one line per event, then waits for the
// process; the stream closes after its Terminated event.
void watch(std::shared_ptr<ChildState> s, int outFd, int errFd) {
  struct Stream {
    int fd;
    bool isErr;
    std::string pending;
  } streams[2] = {{outFd, false, {}}, {errFd, true, {}}};
  auto emit = [&](Stream& st, std::string line) {
    if (st.isErr) {
      push(*s, StderrLine{std::move(line)});
    } else {
      push(*s, StdoutLine{std::move(line)});
    }
  };
  int open = 2;
  char buffer[16 * 1024];
  while (open > 0) {
    pollfd fds[2];
    int n = 0;
    Stream* which[2];
    for (auto& st : streams) {
      if (st.fd < 0) continue;
      fds[n] = {st.fd, POLLIN, 0};
      which[n++] = &st;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      push(*s, ChildError{"poll: " + errnoText(errno)});
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Stream& st = *which[i];
      const ssize_t got = ::read(st.fd, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0)
        push(*s, ChildError{std::string("read ") + (st.isErr ? "stderr" : "stdout") + ": " +
                            errnoText(errno)});
      if (got <= 0) {
        if (!st.pending.empty()) emit(st, std::move(st.pending));
        st.pending.clear();
        ::close(st.fd);
        st.fd = -1;
        --open;
        continue;
      }
      st.pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0, nl;
      while ((nl = st.pending.find('\n', start)) != std::string::npos) {
        emit(st, st.pending.substr(start, nl + 1 - start));
        start = nl + 1;
      }
      st.pending.erase(0, start);
    }
  }
  for (auto& st : streams) {
    if (st.fd >= 0) ::close(st.fd);
  }

  // Wait without reaping first, so a kill never reaches a reused pid.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(s->pid), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  Terminated done;
  if (rc < 0) {
    push(*s, ChildError{"wait: " + errnoText(errno)});
  } else if (info.si_code == CLD_EXITED) {
    done.code = info.si_status;
  } else {
    done.signal = info.si_status;
  }
  {
    std::lock_guard lock(s->mu);
    s->reaped = true;
    int status;
    ::waitpid(s->pid, &status, 0);
    if (s->stdinFd >= 0) ::close(s->stdinFd);
    s->stdinFd = -1;
    s->events.push_back(done);
    s->ended = true;
  }
  s->cv.notify_all();
}

struct SpawnRequest {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

struct Spawned {
  pid_t pid;
  int in, out, err;
};

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(char* const* argv, char* const* envp, const int in[2], const int out[2],
                            const int err[2], int report, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the program went between fork and prctl
  setpgid(0, 0);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  signal(SIGPIPE, SIG_DFL);
  dup2(in[0], STDIN_FILENO);
  dup2(out[1], STDOUT_FILENO);
  dup2(err[1], STDERR_FILENO);
  // Only the three standard streams and the report pipe (close-on-exec) stay.
  if (report > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
  execve(argv[0], argv, envp);
  const int e = errno;
  ssize_t ignored = write(report, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

Result<Spawned> spawnNow(const SpawnRequest& request) {
  std::vector<char*> argv;
  for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int in[2], out[2], err[2], report[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Error{"pipe: " + errnoText(errno)};
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    return Error{"pipe: " + errnoText(e)};
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return Error{"pipe: " + errnoText(e)};
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    return Error{"pipe: " + errnoText(e)};
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) execChild(argv.data(), envp.data(), in, out, err, report[1], parent);
  const int forkErr = errno;
  for (int fd : {in[0], out[1], err[1], report[1]}) ::close(fd);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0], report[0]}) ::close(fd);
    return Error{"fork: " + errnoText(forkErr)};
  }
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return Error{"cannot start " + request.argv[0] + ": " + errnoText(childErr)};
  }
  return Spawned{pid, in[1], out[0], err[0]};
}

}  // namespace

// Children are forked from one long-lived thread: the parent-death signal
// follows the thread that forked, so a pool thread that ends would kill them.
struct ChildProcessPlugin::Impl {
  struct Job {
    const SpawnRequest* request;
    std::promise<Result<Spawned>> done;
  };

  Impl() {
    forker = std::thread([this] {
      std::unique_lock lock(mu);
      for (;;) {
        cv.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        Job* job = jobs.front();
        jobs.pop_front();
        lock.unlock();
        job->done.set_value(spawnNow(*job->request));
        lock.lock();
      }
    });
  }
  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    forker.join();
  }

  Result<Spawned> spawn(const SpawnRequest& request) {
    Job job{&request, {}};
    auto done = job.done.get_future();
    {
      std::lock_guard lock(mu);
      if (stopping) return Error{"the program is ending"};
      jobs.push_back(&job);
    }
    cv.notify_one();
    return done.get();
  }

  std::mutex mu;  // guards jobs, stopping, children
  std::condition_variable cv;
  std::deque<Job*> jobs;
  bool stopping = false;
  std::vector<std::weak_ptr<ChildState>> children;
  std::thread forker;
};

std::optional<ChildEvent> ChildEvents::next() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [this] { return !state_->events.empty() || state_->ended; });
  if (state_->events.empty()) return std::nullopt;
  ChildEvent event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

pid_t ChildHandle::pid() const { return state_->pid; }

Status ChildHandle::kill() const {
  std::lock_guard lock(state_->mu);
  if (state_->reaped) return Error{"the process has already ended"};
  ::kill(-state_->pid, SIGKILL);
  if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) {
    return Error{"kill: " + errnoText(errno)};
  }
  return Ok();
}

ChildCommand& ChildCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

ChildCommand& ChildCommand::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Result<SpawnedChild> ChildCommand::spawn() {
  SpawnRequest request;
  request.argv.push_back(program_);
  request.argv.insert(request.argv.end(), args_.begin(), args_.end());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : env_) replaced = replaced || n == name;
    if (!replaced) request.env.push_back(entry);
  }
  for (const auto& [n, v] : env_) request.env.push_back(n + "=" + v);

  auto spawned = plugin_->impl_->spawn(request);
  if (!spawned) return Error{spawned.error()};
  auto state = std::make_shared<ChildState>();
  state->pid = spawned->pid;
  state->stdinFd = spawned->in;
  {
    std::lock_guard lock(plugin_->impl_->mu);
    plugin_->impl_->children.push_back(state);
  }
  std::thread(watch, state, spawned->out, spawned->err).detach();
  return SpawnedChild{ChildEvents(state), ChildHandle(state)};
}

ChildProcessPlugin::ChildProcessPlugin() : impl_(std::make_unique<Impl>()) {}
ChildProcessPlugin::~ChildProcessPlugin() = default;

Result<ChildCommand> ChildProcessPlugin::sidecar(const std::string& name) {
  auto dir = resourceDir();
  if (!dir) return Error{dir.error()};
  return ChildCommand(*this, (*dir / name).string());
}

void ChildProcessPlugin::shutdown() {
  std::vector<std::shared_ptr<ChildState>> live;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& w : impl_->children) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) (void)ChildHandle(s).kill();
}

}  // namespace framework
