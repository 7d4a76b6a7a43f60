/*
 * Implements ChildProcess on Linux. start spawns the program and opens a pidfd for it; waitFor
 * polls that pidfd and reaps the process with waitid; requestStop signals through the same pidfd.
 * The exit is cached in result_ after the first reap, so later calls return it without touching
 * the process. waitid's siginfo is rebuilt into a wait-style status, which exitText turns into
 * text such as "exit status 3" or "signal: killed".
 */
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/files.h"
#include "engine/child_process.h"

#ifndef P_PIDFD
// Fallback for headers that lack the waitid id type for a pidfd.
#define P_PIDFD 3
#endif

namespace kesto::engine {
namespace {

// A raw system call with no flags; it gives -1 with errno set when it fails.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Short names for common signals; any other signal gives its number, as in "signal 10".
std::string signalName(int sig) {
  switch (sig) {
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGHUP:
      return "hangup";
    case SIGILL:
      return "illegal instruction";
    case SIGINT:
      return "interrupt";
    case SIGKILL:
      return "killed";
    case SIGPIPE:
      return "broken pipe";
    case SIGQUIT:
      return "quit";
    case SIGSEGV:
      return "segmentation fault";
    case SIGTERM:
      return "terminated";
    case SIGTRAP:
      return "trace/breakpoint trap";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace

std::string exitText(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) {
    std::string text = "signal: " + signalName(WTERMSIG(waitStatus));
    if (WCOREDUMP(waitStatus)) text += " (core dumped)";
    return text;
  }
  // Reached for a status that is neither an exit nor a termination by signal.
  return "exit status unknown";
}

common::Result<std::unique_ptr<ChildProcess>> ChildProcess::start(
    base::Spawner& spawner, const base::SpawnRequest& request) {
  common::Result<pid_t> pid = spawner.spawn(request);
  if (!pid) return pid.error();
  common::FileDescriptor fd(pidfdOpen(*pid));
  // errno is saved first, because kill and waitpid below may overwrite it.
  if (!fd.valid()) {
    // Without a handle the process cannot be watched; do not leave it behind.
    const int err = errno;
    ::kill(*pid, SIGKILL);
    int status;
    // Reaps the killed process, retrying when a signal interrupts the wait, so that no zombie is
    // left behind.
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return common::Internal("pidfd_open: " + common::errnoText(err));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(*pid, std::move(fd)));
}

ChildProcess::~ChildProcess() = default;

std::optional<common::Status> ChildProcess::waitFor(std::chrono::milliseconds limit) {
  // A reaped process cannot be waited for again, so the kept result is returned.
  if (result_) return result_;
  pollfd p{pidfd_.get(), POLLIN, 0};
  int n;
  do {
    // A limit of 0 makes poll return at once, which is how exitResult checks without waiting. The
    // pidfd becomes readable when the process ends.
    n = ::poll(&p, 1, static_cast<int>(limit.count()));
  } while (n < 0 && errno == EINTR);
  // A timeout and a poll failure both read as still running.
  if (n <= 0) return std::nullopt;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
               WEXITED | WNOHANG) != 0 ||
      info.si_pid == 0) {
    return std::nullopt;
  }
  int status = 0;
  if (info.si_code == CLD_EXITED) {
    // Rebuilds a waitpid status. Exit code 3 becomes 3 << 8, which WEXITSTATUS reads back as 3;
    // for a signal, the number sits in the low seven bits (9 for SIGKILL), with the core flag
    // beside it.
    status = (info.si_status & 0xff) << 8;
  } else {
    status = info.si_status & 0x7f;
    if (info.si_code == CLD_DUMPED) status |= 0x80;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result_ = common::Ok();
  } else {
    result_ = common::Status(common::Internal(exitText(status)));
  }
  return result_;
}

void ChildProcess::requestStop() {
  // Once the end has been recorded, no signal is sent.
  if (result_) return;
  ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
}

}  // namespace kesto::engine
