/*
 * Runs real children through Spawner and checks their exit status and output. waitExit reaps a
 * child and gives its exit code, or -1 if it did not exit normally. One test has a shell write its
 * environment, descriptor count, process group, pid and stdin state into a temporary file; the
 * other spawns a path that does not exist.
 */
#include "base/spawner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/files.h"

namespace kesto::base {
namespace {

int waitExit(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Spawner, RunsWithGivenEnvironmentAndOutput) {
  char path[] = "/tmp/kesto-spawn-XXXXXX";
  const int out = mkstemp(path);
  ASSERT_GE(out, 0);
  // A leaked descriptor must not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  Spawner spawner;
  auto pid = spawner.spawn(
      {{"/bin/sh", "-c",
        "echo \"$ONLY\"; ls /proc/self/fd | wc -l; ps -o pgid= -p $$ | tr -d ' '; echo $$; "
        "read x || echo eof"},
       {"ONLY=yes", "PATH=/usr/bin:/bin"},
       out,
       -1});
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  EXPECT_EQ(waitExit(*pid), 0);
  close(out);
  close(leaked);
  const std::string text = *common::readFile(path);
  unlink(path);
  // Environment, only fds 0-2 (plus the one ls opens), own group, stdin at EOF.
  const std::string me = std::to_string(*pid);
  EXPECT_EQ(text, "yes\n4\n" + me + "\n" + me + "\neof\n");
}

TEST(Spawner, ReportsAProgramThatCannotRun) {
  Spawner spawner;
  auto pid = spawner.spawn({{"/nonexistent/llama-server"}, {}, -1, -1});
  ASSERT_FALSE(pid.ok());
  // The exec errno reaches the message through errnoText, so its wording is matched.
  EXPECT_NE(pid.error().message().find("no such file"), std::string::npos) << pid.error().message();
}

}  // namespace
}  // namespace kesto::base
