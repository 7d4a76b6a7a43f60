// The PDF text of a document, taken by the kesto-pdf-text child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stop_token>
#include <string>
#include <thread>

#include "common/file_descriptor.h"
#include "common/files.h"
#include "common/utf8.h"
#include "documents/document_reader.h"

namespace kesto::documents {
namespace {

using common::Error;
using common::Result;
using Clock = std::chrono::steady_clock;

// Exit statuses of kesto-pdf-text.
constexpr int kExitOpenFailed = 2;
constexpr int kExitFault = 3;

// Enough for the helper's one-line reason.
constexpr size_t kMaxReasonBytes = 4096;

using common::FileDescriptor;

Error pdfFault(std::string_view what) {
  return common::InvalidArgument("PDF 内容无效: " + std::string(what));
}

bool makePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

// Reads what is there into `out`, up to `max` bytes in all; false at the end
// of the stream or on a failed read.
bool drain(int fd, std::string& out, size_t max) {
  char buffer[65536];
  const size_t room = max > out.size() ? max - out.size() : 0;
  const size_t want = room < sizeof buffer ? room : sizeof buffer;
  if (want == 0) {
    // Past the cap the bytes are read and dropped, so the child never blocks.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    return n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN));
  }
  const ssize_t n = ::read(fd, buffer, want);
  if (n > 0) {
    out.append(buffer, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Waits for the child until `deadline`, then kills it; returns its status.
int reap(pid_t pid, Clock::time_point deadline, bool& killed) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return 0;
    if (Clock::now() >= deadline && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (killed) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string describeEnd(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sigabbrev_np(sig);
    std::string text = "PDF reader terminated by signal ";
    text += name != nullptr ? std::string("SIG") + name : std::to_string(sig);
    if (sig == SIGXCPU || sig == SIGKILL) text += " (resource limit reached)";
    return text;
  }
  return "PDF reader exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Result<std::string> DocumentReader::extractPDF(const std::string& path,
                                               std::stop_token stop) const {
  {
    // Open and size the file here, so a missing or unreadable file reads as
    // a file failure, not as a fault of the reader.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return common::errnoError("open", path, errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return common::errnoError("stat", path, errno);
  }

  FileDescriptor outRead, outWrite, errRead, errWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite)) {
    return pdfFault(std::string("pipe: ") + common::errnoText(errno));
  }
  base::SpawnRequest request;
  request.argv = {pdfHelper_,
                  "--memory=" + std::to_string(limits_.memoryBytes),
                  "--cpu=" + std::to_string(limits_.cpuSeconds),
                  "--max-bytes=" + std::to_string(limits_.maxTextBytes),
                  "--",
                  path};
  request.stdoutFd = outWrite.get();
  request.stderrFd = errWrite.get();
  const Clock::time_point deadline = Clock::now() + limits_.timeLimit;
  Result<pid_t> pid = spawner_.spawn(request);
  outWrite.reset();
  errWrite.reset();
  if (!pid.ok()) return pdfFault(pid.error().message());

  std::string text;
  std::string reason;
  bool outOpen = true;
  bool errOpen = true;
  bool timedOut = false;
  {
    // A stop kills the child, which closes its pipes and so ends the wait
    // below. The callback is gone before the child is reaped, so it never
    // signals a process id that may have been given to another process.
    const pid_t child = *pid;
    std::stop_callback killOnStop(stop, [child] { ::kill(child, SIGKILL); });
    while ((outOpen || errOpen) && text.size() < limits_.maxTextBytes && !stop.stop_requested()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timedOut = true;
        break;
      }
      pollfd fds[2] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                       {errOpen ? errRead.get() : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        outOpen = drain(outRead.get(), text, limits_.maxTextBytes);
      }
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        errOpen = drain(errRead.get(), reason, kMaxReasonBytes);
      }
    }
  }
  const bool capped = text.size() >= limits_.maxTextBytes;
  bool killed = false;
  if (capped || timedOut) {
    // Nothing more of the child is needed, and it may be stuck.
    ::kill(*pid, SIGKILL);
    killed = true;
  }
  const int status = reap(*pid, deadline, killed);
  if (stop.stop_requested()) return common::Cancelled();

  // The reason is shown to the user inside the failure text: one clean line.
  reason = replaceInvalidRuns(common::trimSpace(reason));
  if (capped) return replaceInvalidRuns(std::string_view(text).substr(0, limits_.maxTextBytes));
  if (timedOut) return pdfFault("PDF reader exceeded its time limit");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !killed) return replaceInvalidRuns(text);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitOpenFailed && !reason.empty()) {
    return common::InvalidArgument(reason);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitFault && !reason.empty()) {
    return pdfFault(reason);
  }
  if (killed) return pdfFault("PDF reader exceeded its time limit");
  return pdfFault(describeEnd(status));
}

}  // namespace kesto::documents
