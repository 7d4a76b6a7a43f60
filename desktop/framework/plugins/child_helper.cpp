// A program for the child-process tests to run:
//   child_helper lines CODE   two lines on stdout, one on stderr, a last
//                             stdout piece without a line break, exit CODE
//   child_helper env NAME     prints the variable's value
//   child_helper sleep        prints "ready", then waits to be killed
//   child_helper group        starts a grandchild that waits, prints its pid
//   child_helper orphan       runs "child_helper sleep" through the plugin,
//                             prints its pid and ends at once
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/plugins/child_process_plugin.h"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lines") {
    std::fputs("one\n二\n", stdout);
    std::fflush(stdout);
    std::fputs("err line\n", stderr);
    std::fflush(stderr);
    std::fputs("tail", stdout);
    std::fflush(stdout);
    return argc > 2 ? std::atoi(argv[2]) : 0;
  }
  if (mode == "env") {
    const char* v = std::getenv(argc > 2 ? argv[2] : "");
    std::printf("%s\n", v != nullptr ? v : "<unset>");
    return 0;
  }
  if (mode == "sleep") {
    std::puts("ready");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "group") {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      for (;;) pause();
    }
    std::printf("%d\n", grandchild);
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "orphan") {
    framework::ChildProcessPlugin plugin;
    auto command = plugin.sidecar("child_helper");
    if (!command) return 2;
    command->arg("sleep");
    auto child = command->spawn();
    if (!child) return 3;
    auto first = child->events.next();  // "ready": the child runs
    (void)first;
    std::printf("%d\n", child->handle.pid());
    std::fflush(stdout);
    _exit(0);  // no kill: the parent-death signal must end the child
  }
  return 64;
}
