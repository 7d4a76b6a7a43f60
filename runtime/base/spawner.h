// Starting child processes through the shared spawner, with its failures as
// the runtime's errors. See common/spawner.h for how children end with the
// runtime.
#pragma once

#include <sys/types.h>

#include "common/result.h"
#include "common/spawner.h"

namespace kesto::base {

using common::currentEnvironment;
using common::SpawnRequest;

class Spawner {
 public:
  // Starts the program; fails when it cannot be executed. The caller reaps it.
  common::Result<pid_t> spawn(const SpawnRequest& request);

 private:
  common::Spawner spawner_;
};

}  // namespace kesto::base
