/*
 * Starts probe_app as a child process with its stdout on a pipe and lets a test read that output
 * line by line. The constructor forks and, in the child, sets the identifier, the start address
 * and XDG data and cache folders under the given home before exec; the parent keeps only the
 * pipe's read end. readLine buffers partial reads and records each whole line in lines_, and both
 * waitFor and waitExit drive it. waitExit drains the pipe before reaping, and the destructor kills
 * and reaps a child still running.
 */
#include "testing/probe.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace framework::testing {

namespace {
std::string selfDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}
}  // namespace

std::string uniqueId() {
  static std::atomic<int> next{1};
  // The pid plus a process-wide counter, so the second call in process 4242 gives
  // test.framework.p4242_2 and calls in other test processes differ.
  return "test.framework.p" + std::to_string(getpid()) + "_" + std::to_string(next++);
}

std::string freshFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "framework-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

Probe::Probe(const std::string& id, const std::string& url, const std::string& home) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  const std::string program = selfDir() + "/probe_app";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("PROBE_ID", id.c_str(), 1);
    setenv("PROBE_URL", url.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; 127 then reaches the test as the exit code from waitExit.
    _exit(127);
  }
  close(pipeFds[1]);
  out_ = pipeFds[0];
}

Probe::~Probe() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitExit();
  }
  if (out_ >= 0) close(out_);
}

bool Probe::readLine(std::string& line) {
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      lines_.push_back(line);
      return true;
    }
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the child closed its stdout; a last line without a newline stays in buffer_ and
    // is never returned.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Probe::waitFor(const std::string& prefix) {
  std::string line;
  while (readLine(line)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

int Probe::waitExit() {
  if (exited_) return status_;
  std::string line;
  while (readLine(line)) {
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exited_ = true;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

}  // namespace framework::testing
