/*
 * Runs real processes through base::Spawner and checks what ChildProcess reports for normal exits,
 * signals, a forced stop and a failed start.
 */
#include "engine/child_process.h"

#include <gtest/gtest.h>

namespace kesto::engine {
namespace {

// Each shell script ends the shell in one way; killing $$ signals the shell itself.
TEST(ChildProcess, ReportsTheExitAsTheLogShowsIt) {
  base::Spawner spawner;
  const struct {
    const char* script;
    const char* want;  // empty: exit without error
  } cases[] = {
      {"exit 0", ""},
      {"exit 3", "exit status 3"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    base::SpawnRequest request;
    request.argv = {"/bin/sh", "-c", c.script};
    auto child = ChildProcess::start(spawner, request);
    ASSERT_TRUE(child.ok()) << child.error().message();
    // A generous limit, since these scripts end at once.
    std::optional<common::Status> exit = (*child)->waitFor(std::chrono::seconds(30));
    ASSERT_TRUE(exit.has_value());
    if (*c.want == '\0') {
      EXPECT_TRUE(exit->ok());
    } else {
      ASSERT_FALSE(exit->ok());
      EXPECT_EQ(exit->error().message(), c.want);
    }
    // The result is kept once known.
    ASSERT_TRUE((*child)->exitResult().has_value());
  }
}

TEST(ChildProcess, StopKillsARunningProcess) {
  base::Spawner spawner;
  base::SpawnRequest request;
  // Sleeps long enough that only the stop can end it within the 30-second wait.
  request.argv = {"/bin/sleep", "600"};
  auto child = ChildProcess::start(spawner, request);
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE((*child)->exitResult().has_value());
  (*child)->requestStop();
  std::optional<common::Status> exit = (*child)->waitFor(std::chrono::seconds(30));
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->error().message(), "signal: killed");
  (*child)->requestStop();  // after the end: nothing happens
}

TEST(ChildProcess, StartErrorIsReturned) {
  base::Spawner spawner;
  base::SpawnRequest request;
  request.argv = {"/nonexistent/llama-server"};
  auto child = ChildProcess::start(spawner, request);
  ASSERT_FALSE(child.ok());
  // The start error comes from the spawner unchanged and must include the text for a missing file.
  EXPECT_NE(child.error().message().find("no such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace kesto::engine
