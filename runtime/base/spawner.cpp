/*
 * Turns the shared spawner's outcome into the runtime's error kinds: a missing program is an
 * invalid argument, setup trouble is internal, a failed exec is a file-system error, and shutdown
 * is a cancellation.
 */
#include "base/spawner.h"

namespace kesto::base {

common::Result<pid_t> Spawner::spawn(const SpawnRequest& request) {
  common::Spawned spawned = spawner_.spawn(request);
  using Failure = common::Spawned::Failure;
  switch (spawned.failure) {
    case Failure::kNone:
      return spawned.pid;
    case Failure::kNoProgram:
      return common::InvalidArgument(std::move(spawned.message));
    case Failure::kSetup:
      return common::Internal(std::move(spawned.message));
    case Failure::kExec:
      return common::FileSystem(std::move(spawned.message));
    case Failure::kStopping:
      return common::Error(common::ErrorKind::kCancelled, std::move(spawned.message));
  }
  // Reached only for a failure value that none of the cases above names.
  return common::Internal(std::move(spawned.message));
}

}  // namespace kesto::base
