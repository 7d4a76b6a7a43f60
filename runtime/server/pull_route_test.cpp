// The pull route against a scripted TLS file server: a download follows its
// request, so a client that leaves stops it and the next pull resumes.
#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/files.h"
#include "models/testing/pull_fixture.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using namespace std::chrono_literals;
namespace mt = models::testing;

TEST(PullRoute, AClientThatLeavesStopsTheDownloadAndTheNextPullResumes) {
  base::Spawner spawner;
  const std::string dir = mt::makeTempDir("kesto-pull-route");
  const mt::TestPKI pki = mt::TestPKI::make(spawner, dir);
  ASSERT_TRUE(pki.error.empty()) << pki.error;
  mt::FaultServer server(pki.certFile, pki.keyFile);

  std::string data(3 * mt::kMiB, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
  const size_t firstPart = 1 * mt::kMiB;
  std::atomic<bool> stall{true};
  server.setHandler([&](const mt::FaultRequest& req, mt::FaultConn& conn) {
    if (!stall) return mt::serveFile(conn, req, data);
    // Part of the file, then silence until the client goes.
    if (!conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) +
                   "\r\n\r\n" + data.substr(0, firstPart))) {
      return;
    }
    conn.stall();
  });

  models::Model small;
  small.ID = "small";
  small.Filename = "small.gguf";
  small.DownloadURL = server.url("/small.gguf");
  small.SHA256 = mt::sha256Hex(data);
  small.Size = static_cast<int64_t>(data.size());
  std::atomic<int> retries{0};
  models::StoreOptions options;
  options.catalog = {small};
  options.retryDelay = [&](int) {
    ++retries;
    return std::chrono::milliseconds(0);
  };
  // A download that missed the hang-up would fail on this and retry.
  options.client.stallTimeout = 3s;
  options.env = [&](const char* name) {
    return std::string(name) == "SSL_CERT_FILE" ? pki.caFile : std::string();
  };
  testing::TestApp::Config config;
  config.storeOptions = options;
  testing::TestApp app(config);

  {
    http::testing::RawClient client(app.port());
    client.send(http::testing::request("POST", "/v1/models/pull", "", "{\"model\":\"small\"}"));
    const std::string begun = client.readUntil("\"type\":\"progress\"", 30s);
    ASSERT_NE(begun.find("\"type\":\"progress\""), std::string::npos) << begun;
  }
  // The partial file stays for the next pull, which takes the store's lock
  // only once the first download has ended.
  stall = false;
  const auto again = app.call("POST", "/v1/models/pull", "", "{\"model\":\"small\"}");
  EXPECT_TRUE(again.body.ends_with("{\"type\":\"done\"}\n")) << again.body;
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(*common::readFile(app.home() + "/models/small.gguf"), data);
  const std::vector<std::string> ranges = server.ranges();
  ASSERT_FALSE(ranges.empty());
  // The resumed request asks only for what is missing.
  EXPECT_EQ(ranges.back().rfind("bytes=", 0), 0u) << ranges.back();
  EXPECT_NE(ranges.back(), "bytes=0-") << ranges.back();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kesto::server
