/*
 * Tests ChildProcessPlugin by running the child_helper sidecar in its modes and checking the event
 * stream. The cases cover line splitting and the final Terminated event, environment merging,
 * killing the whole group, the parent-death signal and a missing program. drain collects events
 * until next() returns none, and running and waitGone watch a process through /proc and a pidfd.
 */
#include "framework/plugins/child_process_plugin.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace framework {
namespace {

struct Collected {
  std::vector<std::string> out, err, errors;
  std::optional<Terminated> terminated;
  // Becomes false if any event follows Terminated.
  bool terminatedLast = true;
};

Collected drain(ChildEvents& events) {
  Collected c;
  while (auto e = events.next()) {
    if (c.terminated) c.terminatedLast = false;
    if (auto* o = std::get_if<StdoutLine>(&*e)) c.out.push_back(o->bytes);
    if (auto* r = std::get_if<StderrLine>(&*e)) c.err.push_back(r->bytes);
    if (auto* x = std::get_if<ChildError>(&*e)) c.errors.push_back(x->message);
    if (auto* t = std::get_if<Terminated>(&*e)) c.terminated = *t;
  }
  return c;
}

// Running (not ended, not a zombie awaiting its reaper).
bool running(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  int ignored;
  char name[256], state = 'Z';
  // The third field of /proc/PID/stat is the state letter. A zombie (Z) or a dead process (X)
  // counts as not running, and so does a missing file.
  const int got = std::fscanf(f, "%d %255s %c", &ignored, name, &state);
  std::fclose(f);
  return got == 3 && state != 'Z' && state != 'X';
}

// Blocks until the process is gone (no timer: the test's own limit applies).
void waitGone(pid_t pid) {
  // A pidfd becomes readable when the process exits; opening it fails when the process is already
  // gone.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  pollfd p{fd, POLLIN, 0};
  // poll is retried on any error, such as EINTR.
  while (poll(&p, 1, -1) < 0) {
  }
  close(fd);
}

common::Result<SpawnedChild> start(ChildProcessPlugin& plugin, std::vector<std::string> args,
                                   std::vector<std::pair<std::string, std::string>> env = {}) {
  auto command = plugin.sidecar("child_helper");
  if (!command) return command.error();
  for (auto& a : args) command->arg(a);
  for (auto& [n, v] : env) command->env(n, v);
  return command->spawn();
}

TEST(ChildProcess, OutputLinesKeepTheirBreaksAndTheEndComesLast) {
  ChildProcessPlugin plugin;
  for (int code : {0, 3}) {
    auto child = start(plugin, {"lines", std::to_string(code)});
    ASSERT_TRUE(child.ok()) << child.error().message();
    const Collected c = drain(child->events);
    // The helper's last "tail" has no break and still arrives as its own line; the multibyte line
    // passes through byte for byte.
    EXPECT_EQ(c.out, (std::vector<std::string>{"one\n", "二\n", "tail"}));
    EXPECT_EQ(c.err, (std::vector<std::string>{"err line\n"}));
    EXPECT_TRUE(c.errors.empty());
    ASSERT_TRUE(c.terminated.has_value());
    EXPECT_TRUE(c.terminatedLast);
    EXPECT_EQ(c.terminated->code, code);
    EXPECT_FALSE(c.terminated->signal.has_value());
    // After Terminated the child is reaped, so kill reports an error.
    EXPECT_FALSE(child->handle.kill().ok()) << "a kill after the end reports it";
  }
}

TEST(ChildProcess, EnvironmentIsInheritedWithTheCommandsOwnOnTop) {
  ChildProcessPlugin plugin;
  setenv("FRAMEWORK_TEST_INHERITED", "from the program", 1);
  setenv("FRAMEWORK_TEST_REPLACED", "old", 1);
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"FRAMEWORK_TEST_INHERITED", "from the program\n"},
               {"FRAMEWORK_TEST_REPLACED", "new\n"},
               {"FRAMEWORK_TEST_ADDED", "added\n"},
               {"FRAMEWORK_TEST_NEVER", "<unset>\n"}};
  for (const Case& c : cases) {
    // Every case runs with the same two overrides, covering an inherited, a replaced, an added and
    // an unset variable.
    auto child = start(plugin, {"env", c.name},
                       {{"FRAMEWORK_TEST_REPLACED", "new"}, {"FRAMEWORK_TEST_ADDED", "added"}});
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(drain(child->events).out, std::vector<std::string>{c.expected}) << c.name;
  }
}

TEST(ChildProcess, KillEndsTheWholeGroupAtOnce) {
  ChildProcessPlugin plugin;
  auto child = start(plugin, {"group"});
  ASSERT_TRUE(child.ok());
  auto first = child->events.next();
  ASSERT_TRUE(first && std::holds_alternative<StdoutLine>(*first));
  // The group helper prints its grandchild's pid as its first line, and stoi stops at the line
  // break.
  const pid_t grandchild = std::stoi(std::get<StdoutLine>(*first).bytes);
  ASSERT_TRUE(child->handle.kill().ok());
  const Collected c = drain(child->events);
  ASSERT_TRUE(c.terminated.has_value());
  EXPECT_EQ(c.terminated->signal, SIGKILL);
  EXPECT_FALSE(c.terminated->code.has_value());
  // The grandchild is not a child of the test process, so the test waits on its pidfd instead of
  // reaping it.
  waitGone(grandchild);
  EXPECT_FALSE(running(grandchild));
}

TEST(ChildProcess, ChildEndsWhenTheProgramDoes) {
  ChildProcessPlugin plugin;
  auto parent = start(plugin, {"orphan"});
  ASSERT_TRUE(parent.ok());
  const Collected c = drain(parent->events);
  ASSERT_EQ(c.out.size(), 1u);
  ASSERT_EQ(c.terminated->code, 0);
  // The orphan helper exits without killing the child it started, and the pid it printed belongs
  // to that child.
  const pid_t orphan = std::stoi(c.out[0]);
  waitGone(orphan);  // returns only once the parent-death signal ended it
  EXPECT_FALSE(running(orphan));
}

TEST(ChildProcess, MissingProgramFailsToStart) {
  ChildProcessPlugin plugin;
  auto command = plugin.sidecar("no-such-program");
  ASSERT_TRUE(command.ok());
  auto child = command->spawn();
  ASSERT_FALSE(child.ok());
  // The exec failure message carries the program's path followed by the errno text.
  EXPECT_NE(child.error().message().find("no-such-program: no such file or directory"),
            std::string::npos)
      << child.error().message();
}

}  // namespace
}  // namespace framework
