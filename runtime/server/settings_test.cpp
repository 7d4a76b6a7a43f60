/*
 * Checks the settings routes end to end through a TestApp. Loading must fall back to the 32768
 * default for any file that is missing, malformed or outside the allowed sizes, without touching
 * the file. An update is checked for its status, its answer and the exact compact bytes written,
 * and a failed write must leave the served size unchanged.
 */
#include <gtest/gtest.h>

#include "common/files.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using testing::TestApp;

TEST(Settings, LoadsTheFileOrTheDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* want;
  } cases[] = {
      {"missing", std::nullopt, "{\"context_length\":32768}\n"},
      {"allowed", "{\"context_length\":65536}", "{\"context_length\":65536}\n"},
      {"folded key", "{\"Context_Length\":8192}", "{\"context_length\":8192}\n"},
      {"outside the set", "{\"context_length\":4096}", "{\"context_length\":32768}\n"},
      {"not JSON", "not json", "{\"context_length\":32768}\n"},
      {"trailing data", "{\"context_length\":8192} x", "{\"context_length\":32768}\n"},
      {"wrong type", "{\"context_length\":\"8192\"}", "{\"context_length\":32768}\n"},
      {"a list", "[8192]", "{\"context_length\":32768}\n"},
      {"empty", "", "{\"context_length\":32768}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp::Config config;
    if (c.file) config.files.emplace_back("settings.json", *c.file);
    TestApp app(config);
    EXPECT_EQ(app.call("GET", "/v1/settings").body, c.want);
    // Loading never writes the file.
    auto stored = common::readFile(app.home() + "/settings.json");
    // The file exists afterwards exactly when the case placed one, so falling back to the default
    // never creates or rewrites it.
    EXPECT_EQ(stored.ok(), c.file.has_value());
    if (c.file) {
      EXPECT_EQ(*stored, *c.file);
    }
  }
}

TEST(Settings, UnreadableFileStopsTheStart) {
  TestApp::Config config;
  // Placing a file under settings.json makes that name a folder, which is neither missing nor
  // readable as settings, so App::New fails and names the path.
  config.files = {{"settings.json/inner", "x"}};
  TestApp app(config);
  EXPECT_NE(app.openError().find("settings.json"), std::string::npos) << app.openError();
}

TEST(Settings, UpdateStoresExactlyTheCompactRecord) {
  TestApp app;
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"{\"context_length\":16384}", 200, "{\"context_length\":16384}\n"},
      {"{\"context_length\":12345}", 400, ""},
      {"{\"context_length\":0}", 400, ""},
      {"{\"context_length\":\"8192\"}", 400, ""},
      {"{\"context_length\":8192.0}", 400, ""},
      {"{}", 400, ""},
      {"", 400, ""},
      {"null", 400, ""},
      {"{\"context_length\":65536,\"other\":1} trailing", 200, "{\"context_length\":65536}\n"},
  };
  // Holds the last accepted record, starting from the default; a rejected update must leave both
  // the file and GET on this value.
  std::string stored = "{\"context_length\":32768}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The last case shows an update ignoring an unknown field and trailing text, unlike loading,
    // which falls back to the default on trailing data.
    auto r = app.call("PUT", "/v1/settings", "", c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.answer);
      // The answer ends in a newline that the file lacks, so dropping its last character gives the
      // expected file contents.
      stored = c.answer.substr(0, c.answer.size() - 1);
      EXPECT_EQ(*common::readFile(app.home() + "/settings.json"), stored);
    } else {
      EXPECT_EQ(r.body, "{\"error\":\"上下文大小仅支持 8K、16K、32K 或 64K\"}\n");
    }
    EXPECT_EQ(app.call("GET", "/v1/settings").body, stored + "\n");
  }
}

TEST(Settings, FailedWriteKeepsTheOldSize) {
  TestApp app;
  // A folder where the temporary file must go makes the write fail.
  ASSERT_TRUE(common::makeDirs(app.home() + "/settings.json.tmp/x").ok());
  auto r = app.call("PUT", "/v1/settings", "", "{\"context_length\":8192}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"保存本地设置失败\"}\n");
  // GET still serves the default after the 500, so memory was not changed before the write failed.
  EXPECT_EQ(app.call("GET", "/v1/settings").body, "{\"context_length\":32768}\n");
}

}  // namespace
}  // namespace kesto::server
