/*
 * Drives the model routes through a TestApp over HTTP, faking downloaded files as sparse files in
 * the app's models directory. The tests check the listing's JSON shape and install state, the
 * delete route's answer for each kind of body along with its file removal, and the pull routes'
 * NDJSON streams together with the log line each failure writes to stderr.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/catalog.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

namespace fs = std::filesystem;

class ModelRoutesTest : public ::testing::Test {
 protected:
  std::string modelsDir() const { return app_.home() + "/models"; }

  // ftruncate extends the file to `size` without writing data, so a file of catalogue size costs
  // little disk; O_TRUNC resets a file left by an earlier case.
  void sparse(const std::string& name, int64_t size) {
    const int fd = ::open((modelsDir() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }

  http::testing::RawResponse postDelete(const std::string& body) {
    return app_.call("POST", "/v1/models/delete", "Content-Type: application/json\r\n", body);
  }

  testing::TestApp app_;
};

TEST_F(ModelRoutesTest, ListShowsTheCatalogueWithItsInstallState) {
  const models::Model& lite = models::catalog()[0];
  const models::Model& vision = models::catalog()[1];
  // Only a partial file exists for entry 0, so it must not count as installed.
  sparse(lite.Filename + ".part", 100);  // an interrupted download is not installed
  sparse(vision.Filename, vision.Size);

  const http::testing::RawResponse res = app_.call("GET", "/v1/models");
  ASSERT_EQ(res.status, 200) << res.head;
  EXPECT_NE(res.head.find("Content-Type: application/json"), std::string::npos);
  ASSERT_TRUE(res.body.ends_with("}\n"));

  const nlohmann::json got = nlohmann::json::parse(res.body);
  // The answer's only top-level key is "models".
  ASSERT_EQ(got.size(), 1u);
  const nlohmann::json& list = got.at("models");
  // Seven entries are expected, in catalogue order.
  ASSERT_EQ(list.size(), 7u);
  for (size_t i = 0; i < list.size(); ++i) {
    const models::Model& want = models::catalog()[i];
    SCOPED_TRACE(want.ID);
    EXPECT_EQ(list[i].at("id"), want.ID);
    // Only entry 1 has its full file; no projector file exists, so no entry shows vision
    // installed.
    EXPECT_EQ(list[i].at("installed"), want.ID == vision.ID);
    EXPECT_EQ(list[i].at("vision_installed"), false);
    EXPECT_EQ(list[i].contains("vision_size"), want.SupportsImage);
    // The checksum and download URL are never exposed.
    EXPECT_FALSE(list[i].contains("sha256") || list[i].contains("download_url"));
  }
  // The whole record is the store's encoding, byte for byte.
  models::Model installed = vision;
  installed.Installed = true;
  // Entry 1 encoded with Installed set must appear verbatim in the body.
  EXPECT_NE(res.body.find(common::json::encode(installed)), std::string::npos);
}

// The cases show that unknown fields are ignored and deleting a model that was never downloaded
// succeeds. A missing key reaches the store as an empty id, while an empty body, non-JSON text, a
// non-object or a non-string id are refused before that with the bad-request message.
TEST_F(ModelRoutesTest, DeleteAnswers) {
  const models::Model& vision = models::catalog()[1];
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"installed", R"({"model":"qwen3.5-4b-q4","extra":1})", 200, "{\"ok\":true}\n"},
      {"never downloaded", R"({"model":"qwen3-4b-q4"})", 200, "{\"ok\":true}\n"},
      {"unknown id", R"({"model":"QWEN3-4B-Q4"})", 400, "{\"error\":\"未知模型\"}\n"},
      {"missing key", R"({})", 400, "{\"error\":\"未知模型\"}\n"},
      {"empty body", "", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"not JSON", "model=x", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"not an object", R"(["qwen3-4b-q4"])", 400, "{\"error\":\"请求格式错误\"}\n"},
      {"id not a text", R"({"model":7})", 400, "{\"error\":\"请求格式错误\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Recreated before each case, so every case starts with the model installed and a partial
    // projector file present.
    sparse(vision.Filename, vision.Size);
    sparse(vision.VisionFilename + ".part", 10);
    const http::testing::RawResponse res = postDelete(c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer);
  }

  // The first case removed the model; the others left it in place again.
  ASSERT_EQ(postDelete(R"({"model":"qwen3.5-4b-q4"})").status, 200);
  // One delete removes both the model file and the projector's partial download.
  EXPECT_FALSE(fs::exists(modelsDir() + "/" + vision.Filename));
  EXPECT_FALSE(fs::exists(modelsDir() + "/" + vision.VisionFilename + ".part"));
}

// Entry 0 and both files of entry 2 are in place, so their pulls find nothing missing.
TEST_F(ModelRoutesTest, PullStreamsEndWithDoneOrError) {
  const models::Model& lite = models::catalog()[0];
  sparse(lite.Filename, lite.Size);
  sparse(models::catalog()[2].Filename, models::catalog()[2].Size);
  sparse(models::catalog()[2].VisionFilename, models::catalog()[2].VisionSize);
  // A present file reports completed 1 of total 1, which percentOf turns into 100. Failures still
  // answer 200 because the error is sent as an NDJSON event; the "empty id" log has two spaces
  // around the empty id. Bad JSON gets a plain 400 and writes no log line.
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
    std::string answer;
    std::string log;  // the runtime's log line, after its date and time
  } cases[] = {
      // Nothing is missing: one full report, no request to the repository.
      {"present", "/v1/models/pull", R"({"model":"qwen3-1.7b-q4"})", 200,
       "{\"completed\":1,\"percent\":100,\"total\":1,\"type\":\"progress\"}\n{\"type\":\"done\"}"
       "\n",
       ""},
      {"present with projector", "/v1/models/pull-vision", R"({"model":"qwen3.5-9b-q4"})", 200,
       "{\"completed\":1,\"percent\":100,\"total\":1,\"type\":\"progress\"}\n{\"type\":\"done\"}"
       "\n",
       ""},
      {"unknown", "/v1/models/pull", R"({"model":"nope"})", 200,
       "{\"error\":\"未知模型\",\"type\":\"error\"}\n", "pull model nope failed: 未知模型\n"},
      {"empty id", "/v1/models/pull", R"({})", 200, "{\"error\":\"未知模型\",\"type\":\"error\"}\n",
       "pull model  failed: 未知模型\n"},
      {"no projector", "/v1/models/pull-vision", R"({"model":"qwen3-1.7b-q4"})", 200,
       "{\"error\":\"该模型不支持图片\",\"type\":\"error\"}\n",
       "pull vision qwen3-1.7b-q4 failed: 该模型不支持图片\n"},
      {"unknown for the projector", "/v1/models/pull-vision", R"({"model":"nope"})", 200,
       "{\"error\":\"该模型不支持图片\",\"type\":\"error\"}\n",
       "pull vision nope failed: 该模型不支持图片\n"},
      {"model first", "/v1/models/pull-vision", R"({"model":"qwen3.5-4b-q4"})", 200,
       "{\"error\":\"请先下载模型\",\"type\":\"error\"}\n",
       "pull vision qwen3.5-4b-q4 failed: 请先下载模型\n"},
      {"not JSON", "/v1/models/pull", "{", 400, "{\"error\":\"请求格式错误\"}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // logLine writes to stderr, which is captured around each call.
    const http::testing::RawResponse res =
        app_.call("POST", c.path, "Content-Type: application/json\r\n", c.body);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.answer);
    // After "2026/12/16 07:31:41 ".
    EXPECT_EQ(log.size() > 20 ? log.substr(20) : log, c.log);
    // Only answers that reach the stream carry the NDJSON content type; the 400 is refused before
    // it is set.
    if (c.status == 200) {
      EXPECT_NE(res.head.find("Content-Type: application/x-ndjson"), std::string::npos) << res.head;
    }
  }
}

}  // namespace
}  // namespace kesto::server
