// kesto-engine-orphan BIN LOGDIR MODEL
//
// Starts the engine through a Manager, prints "ready" and waits to be killed.
// The orphan test kills it with SIGKILL and checks that the engine goes too.
#include <unistd.h>

#include <cstdio>
#include <stop_token>

#include "base/spawner.h"
#include "engine/manager.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BIN LOGDIR MODEL\n", argv[0]);
    return 2;
  }
  kesto::base::Spawner spawner;
  kesto::engine::Manager manager(argv[1], argv[2], spawner);
  common::Status s = manager.ensureLoaded(std::stop_token(), {"orphan", argv[3], "", 2048});
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().message().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
