// Starting child processes so that they end with the runtime. On Linux every
// child is forked from one long-lived thread and asks for SIGKILL when its
// parent goes (the parent-death signal follows the thread that forked, so a
// short-lived thread would kill its children early). Each child runs in its
// own process group with only the descriptors it is given.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kesto::base {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  int stdoutFd = -1;              // -1: /dev/null
  int stderrFd = -1;              // -1: /dev/null
  // Standard input is always /dev/null.
};

class Spawner {
 public:
  Spawner();
  ~Spawner();
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // Starts the program; fails when it cannot be executed. The caller reaps it.
  Result<pid_t> spawn(const SpawnRequest& request);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The current environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

}  // namespace kesto::base
