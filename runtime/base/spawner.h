// Starting child processes through the shared spawner, with its failures as
// the runtime's errors. See systems/spawner.h for how children end with the
// runtime.
#pragma once

#include <sys/types.h>

#include "base/result.h"
#include "systems/spawner.h"

namespace kesto::base {

using systems::currentEnvironment;
using systems::SpawnRequest;

class Spawner {
 public:
  // Starts the program; fails when it cannot be executed. The caller reaps it.
  Result<pid_t> spawn(const SpawnRequest& request);

 private:
  systems::Spawner spawner_;
};

}  // namespace kesto::base
