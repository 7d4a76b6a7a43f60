/*
 * Starts sidecar programs with piped standard streams and turns their output into a queue of
 * events. spawn builds the argv and the environment, makes three close-on-exec pipes, forks
 * through the plugin's shared Spawner and starts a detached watch thread. A shared ChildState
 * links that thread, the ChildEvents reader and the ChildHandle. The watch thread pushes one event
 * per output line, then a Terminated event, and marks the state ended and reaped under its mutex,
 * which kill() also takes. The plugin keeps weak references to every child so that shutdown can
 * kill the ones still alive.
 */
#include "framework/plugins/child_process_plugin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <thread>

#include "common/errno_text.h"
#include "common/file_descriptor.h"
#include "common/mutex.h"
#include "common/spawner.h"
#include "framework/paths.h"

namespace framework {

using common::errnoText;
using common::FileDescriptor;

// Shared by the watch thread, ChildEvents and ChildHandle through shared_ptr; it lives until the
// last of them drops it.
struct ChildState {
  ChildState(pid_t pid, FileDescriptor in) : pid_(pid), stdinFd_(std::move(in)) {}

  const pid_t pid_;

  common::Mutex mu_;
  common::CondVar cv_;
  FileDescriptor stdinFd_ GUARDED_BY(mu_);  // never written; closed when the process has ended
  std::deque<ChildEvent> events_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;   // the stream is closed
  bool reaped_ GUARDED_BY(mu_) = false;  // the pid may be reused: no more signals
};

namespace {

// Appends under the lock, then wakes every reader blocked in next(); each waiter checks events_
// and ended_ again after waking.
void push(ChildState& s, ChildEvent event) {
  {
    common::MutexLock lock(s.mu_);
    s.events_.push_back(std::move(event));
  }
  s.cv_.notifyAll();
}

// Reads both pipes to their ends, one line per event, then waits for the
// process; the stream closes after its Terminated event.
void watch(const std::shared_ptr<ChildState>& s, FileDescriptor outFd, FileDescriptor errFd) {
  // pending holds the bytes read from that pipe after its last line break.
  struct Stream {
    FileDescriptor fd;
    bool isErr;
    std::string pending;
  } streams[2] = {{std::move(outFd), false, {}}, {std::move(errFd), true, {}}};
  auto emit = [&](Stream& st, std::string line) {
    if (st.isErr) {
      push(*s, StderrLine{std::move(line)});
    } else {
      push(*s, StdoutLine{std::move(line)});
    }
  };
  // Counts the pipes still open; each one is closed after its end-of-file or a read error, and the
  // loop ends at zero.
  int open = 2;
  char buffer[16 * 1024];
  while (open > 0) {
    pollfd fds[2];
    int n = 0;
    Stream* which[2];
    // Only open pipes are polled, and which[] maps each pollfd back to its stream.
    for (auto& st : streams) {
      if (!st.fd.valid()) continue;
      fds[n] = {st.fd.get(), POLLIN, 0};
      which[n++] = &st;
    }
    // With no timeout, poll blocks until a pipe has data or hangs up. A poll failure other than
    // EINTR leaves the loop, but the process is still waited for below.
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      push(*s, ChildError{"poll: " + errnoText(errno)});
      break;
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up without data also lands here and reads 0, which closes that stream.
      if (fds[i].revents == 0) continue;
      Stream& st = *which[i];
      const ssize_t got = ::read(st.fd.get(), buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        push(*s, ChildError{std::string("read ") + (st.isErr ? "stderr" : "stdout") + ": " +
                            errnoText(errno)});
      }
      // On end-of-file or a failed read, the unterminated rest (such as "tail" from the helper)
      // becomes a last line without a break, and the stream closes.
      if (got <= 0) {
        if (!st.pending.empty()) emit(st, std::move(st.pending));
        st.pending.clear();
        st.fd.reset();
        --open;
        continue;
      }
      st.pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t start = 0, nl;
      // Every complete line goes out with its break: pending "one\nab" emits "one\n" and keeps
      // "ab" for the next read.
      while ((nl = st.pending.find('\n', start)) != std::string::npos) {
        emit(st, st.pending.substr(start, nl + 1 - start));
        start = nl + 1;
      }
      st.pending.erase(0, start);
    }
  }
  // Closes any pipe still open after a poll failure.
  for (auto& st : streams) st.fd.reset();

  // Wait without reaping first, so a kill never reaches a reused pid.
  siginfo_t info{};
  int rc;
  do {
    // WNOWAIT leaves the child a zombie, so its pid cannot be reused while kill() may still target
    // it.
    rc = ::waitid(P_PID, static_cast<id_t>(s->pid_), &info, WEXITED | WNOWAIT);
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
    // reaped_ is set and the child reaped under the lock kill() takes. So kill either runs before
    // the reap or sees reaped_ and sends nothing.
    common::MutexLock lock(s->mu_);
    s->reaped_ = true;
    int status;
    ::waitpid(s->pid_, &status, 0);
    // Closes stdin's write end and queues Terminated as the last event. ended_ lets next() return
    // none once the queue has drained.
    s->stdinFd_.reset();
    s->events_.push_back(done);
    s->ended_ = true;
  }
  s->cv_.notifyAll();
}

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

// Both ends are close-on-exec, so other spawned programs do not inherit them.
common::Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::Internal("pipe: " + errnoText(errno));
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

}  // namespace

struct ChildProcessPlugin::Impl {
  // Forks from one long-lived thread, so children keep their parent-death
  // signal for the program's whole life.
  common::Spawner spawner;
  common::Mutex mu;
  // Entries are only appended here; a finished child's state is freed once its events and handle
  // are dropped, and shutdown skips expired entries.
  std::vector<std::weak_ptr<ChildState>> children GUARDED_BY(mu);
};

std::optional<ChildEvent> ChildEvents::next() {
  common::MutexLock lock(state_->mu_);
  while (state_->events_.empty() && !state_->ended_) state_->cv_.wait(state_->mu_);
  if (state_->events_.empty()) return std::nullopt;
  ChildEvent event = std::move(state_->events_.front());
  state_->events_.pop_front();
  return event;
}

pid_t ChildHandle::pid() const { return state_->pid_; }

common::Status ChildHandle::kill() const {
  common::MutexLock lock(state_->mu_);
  if (state_->reaped_) return common::Internal("the process has already ended");
  ::kill(-state_->pid_, SIGKILL);
  if (::kill(state_->pid_, SIGKILL) != 0 && errno != ESRCH) {
    return common::Internal("kill: " + errnoText(errno));
  }
  return common::Ok();
}

ChildCommand& ChildCommand::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

ChildCommand& ChildCommand::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

common::Result<SpawnedChild> ChildCommand::spawn() {
  common::SpawnRequest request;
  request.argv.push_back(program_);
  request.argv.insert(request.argv.end(), args_.begin(), args_.end());
  // Each inherited variable is kept unless env() named it: with env("A", "1"), an inherited A=0 is
  // dropped and A=1 is appended below.
  for (std::string& entry : common::currentEnvironment()) {
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // If env() set a name twice, both entries are appended, in call order.
    for (const auto& [n, v] : env_) replaced = replaced || n == name;
    if (!replaced) request.env.push_back(std::move(entry));
  }
  for (const auto& [n, v] : env_) {
    std::string entry = n;
    (entry += '=') += v;
    request.env.push_back(std::move(entry));
  }

  common::Result<Pipe> in = makePipe();
  if (!in) return in.error();
  common::Result<Pipe> out = makePipe();
  if (!out) return out.error();
  common::Result<Pipe> err = makePipe();
  if (!err) return err.error();
  request.stdinFd = in->read.get();
  request.stdoutFd = out->write.get();
  request.stderrFd = err->write.get();
  common::Spawned spawned = plugin_->impl_->spawner.spawn(request);
  // The child has its own copies of its ends; closing ours lets each read
  // below end when the child (and whatever it started) is done with it.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  // A kExec failure carries the errno of the failed exec, which the missing-program test looks for
  // in the message.
  if (!spawned.ok()) {
    if (spawned.failure == common::Spawned::Failure::kExec) {
      return common::Internal("cannot start " + program_ + ": " + errnoText(spawned.err));
    }
    return common::Internal(spawned.message);
  }
  // The state keeps stdin's write end; the watch thread owns the stdout and stderr read ends.
  auto state = std::make_shared<ChildState>(spawned.pid, std::move(in->write));
  {
    common::MutexLock lock(plugin_->impl_->mu);
    plugin_->impl_->children.push_back(state);
  }
  // Detached: the thread holds its own shared_ptr to the state, so it can outlive the returned
  // events and handle.
  std::thread(watch, state, std::move(out->read), std::move(err->read)).detach();
  return SpawnedChild{ChildEvents(state), ChildHandle(state)};
}

ChildProcessPlugin::ChildProcessPlugin() : impl_(std::make_unique<Impl>()) {}
ChildProcessPlugin::~ChildProcessPlugin() = default;

// Builds the path in the executable's folder; whether that file exists only shows when spawn runs.
common::Result<ChildCommand> ChildProcessPlugin::sidecar(const std::string& name) {
  auto dir = resourceDir();
  if (!dir) return dir.error();
  return ChildCommand(*this, (*dir / name).string());
}

// Copies the live states out under the plugin lock, then kills them outside it, because kill takes
// each child's own lock. A child that is already reaped returns an error, which is dropped.
void ChildProcessPlugin::shutdown() {
  std::vector<std::shared_ptr<ChildState>> live;
  {
    common::MutexLock lock(impl_->mu);
    for (auto& w : impl_->children) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) (void)ChildHandle(s).kill();
}

}  // namespace framework
