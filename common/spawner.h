// Starting child processes so that they end with the program. On Linux every
// child is forked from one long-lived thread and asks for SIGKILL when its
// parent goes (the parent-death signal follows the thread that forked, so a
// short-lived thread would kill its children early). Each child runs in its
// own process group with only the descriptors it is given.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace common {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  int stdoutFd = -1;              // -1: /dev/null
  int stderrFd = -1;              // -1: /dev/null
  int stdinFd = -1;               // -1: /dev/null
};

// What a spawn came to: the child's pid, or why there is none.
struct Spawned {
  enum class Failure {
    kNone,
    kNoProgram,  // the request names no program
    kSetup,      // a pipe, /dev/null or the fork failed
    kExec,       // the program could not be executed
    kStopping,   // the spawner is being destroyed
  };
  pid_t pid = -1;
  Failure failure = Failure::kNone;
  int err = 0;          // the errno behind the failure, 0 when none
  std::string message;  // "fork/exec PATH: no such file or directory"

  bool ok() const { return failure == Failure::kNone; }
};

class Spawner {
 public:
  Spawner();
  ~Spawner();
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Starts the program; the caller reaps it. The request's descriptors stay
  // the caller's: the child gets copies.
  Spawned spawn(const SpawnRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The current environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

}  // namespace common
