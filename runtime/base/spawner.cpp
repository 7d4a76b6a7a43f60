#include "base/spawner.h"

namespace kesto::base {

Result<pid_t> Spawner::spawn(const SpawnRequest& request) {
  systems::Spawned spawned = spawner_.spawn(request);
  using Failure = systems::Spawned::Failure;
  switch (spawned.failure) {
    case Failure::kNone:
      return spawned.pid;
    case Failure::kNoProgram:
      return InvalidArgument(std::move(spawned.message));
    case Failure::kSetup:
      return Internal(std::move(spawned.message));
    case Failure::kExec:
      return FileSystem(std::move(spawned.message));
    case Failure::kStopping:
      return Error(ErrorKind::kCancelled, std::move(spawned.message));
  }
  return Internal(std::move(spawned.message));
}

}  // namespace kesto::base
