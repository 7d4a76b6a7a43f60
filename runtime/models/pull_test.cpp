// Pulls against real peers: nginx as the repository (with and without byte
// ranges) and a CONNECT proxy.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "models/testing/pull_fixture.h"

namespace kesto::models::testing {
namespace {

class NginxPullTest : public PullTest {
 protected:
  std::unique_ptr<NginxServer> startNginx(bool ranges, const std::string& accessLog = "") {
    NginxServer::Config c{world().root, world().pki.certFile, world().pki.keyFile, ranges, "",
                          accessLog};
    auto server = std::make_unique<NginxServer>(
        world().spawner, makeTempDir(ranges ? "kesto-nginx" : "kesto-nginx1"), c);
    EXPECT_TRUE(server->running()) << server->error();
    return server;
  }
};

void expectRising(const std::vector<Progress>& reports, int64_t total) {
  ASSERT_FALSE(reports.empty());
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].Total, total);
    if (i > 0) {
      EXPECT_GE(reports[i].Completed, reports[i - 1].Completed);
    }
  }
  EXPECT_EQ(reports.back().Completed, total);
}

TEST_F(NginxPullTest, FetchesModelAndProjectorInRanges) {
  auto nginx = startNginx(true);
  openStore(catalogAt(nginx->url("")));
  ASSERT_TRUE(pull("vision").ok());
  EXPECT_TRUE(file("model.gguf") == world().model);
  EXPECT_TRUE(file("vision.gguf") == world().vision);
  expectRising(reports_, static_cast<int64_t>(world().model.size() + world().vision.size()));
  EXPECT_EQ(listing(), (std::vector<std::string>{"model.gguf", "vision.gguf"}));

  // Everything present: one report of 1 of 1 and no request.
  nginx.reset();
  ASSERT_TRUE(pull("vision").ok());
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Completed, 1);
  EXPECT_EQ(reports_[0].Total, 1);
}

// The probe's connection carries a range, and every range leaves its
// connection open for the next file: a pull of two ranged files, ten requests,
// takes no more connections than ranges run at once.
TEST_F(NginxPullTest, RangesKeepTheirConnections) {
  const std::string log = home_ + "/access.log";
  auto nginx = startNginx(true, log);
  openStore(catalogAt(nginx->url("")));
  ASSERT_TRUE(pull("vision").ok());
  EXPECT_TRUE(file("vision.gguf") == world().vision);
  std::ifstream in(log);
  std::set<std::string> connections;
  int requests = 0;
  for (std::string line; std::getline(in, line); ++requests) {
    connections.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(requests, 10);
  EXPECT_LE(connections.size(), 4u);
}

// The client reads the system's store once and keeps it; SSL_CERT_FILE and
// SSL_CERT_DIR add to it, and a server that none of them vouches for is refused.
TEST_F(NginxPullTest, TrustsOnlyWhatTheStoresVouchFor) {
  auto nginx = startNginx(true);
  const std::string hashed = home_ + "/certs";
  std::filesystem::create_directories(hashed);
  std::filesystem::copy_file(world().pki.caFile, hashed + "/test-ca.pem");
  ASSERT_EQ(runProgram(world().spawner, {"/usr/bin/openssl", "rehash", hashed}), 0);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool trusted;
  };
  const Case cases[] = {
      {"the extra file", {}, true},
      {"an extra folder among others",
       {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", "/nonexistent:" + hashed}},
       true},
      {"neither", {{"SSL_CERT_FILE", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.reset();
    std::filesystem::remove_all(models_);
    openStore(catalogAt(nginx->url("")), c.env);
    // Twice on one store: the second pull meets the store the first one read.
    for (int round = 0; round < 2; ++round) {
      std::filesystem::remove(models_ + "/small.gguf");
      common::Status s = pull("small");
      EXPECT_EQ(s.ok(), c.trusted) << (s.ok() ? "" : s.error().message());
      if (!c.trusted && !s.ok()) {
        EXPECT_NE(s.error().message().find("certificate"), std::string::npos)
            << s.error().message();
      }
    }
  }
}

TEST_F(NginxPullTest, FallsBackToOneStreamWhenRangesAreRefused) {
  auto nginx = startNginx(false);
  openStore(catalogAt(nginx->url("")));
  // A prefix left by an earlier single-stream pull is dropped by the 200.
  std::ofstream(models_ + "/model.gguf.part", std::ios::binary) << world().model.substr(0, 1000);
  ASSERT_TRUE(pull("vision").ok());
  EXPECT_TRUE(file("model.gguf") == world().model);
  EXPECT_TRUE(file("vision.gguf") == world().vision);
  EXPECT_EQ(listing(), (std::vector<std::string>{"model.gguf", "vision.gguf"}));
}

TEST_F(NginxPullTest, ResumesEveryRangeAfterACancel) {
  auto nginx = startNginx(true);
  openStore(catalogAt(nginx->url("")));
  std::stop_source stop;
  const int64_t size = static_cast<int64_t>(world().model.size());
  common::Status s = pull("vision", &stop, [&](const Progress& p) {
    if (p.Completed > size / 3) stop.request_stop();
  });
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(common::ErrorKind::kCancelled)) << s.error().message();
  EXPECT_FALSE(exists("model.gguf"));
  const int64_t kept = reports_.back().Completed;

  // The next pull starts where the chunks stop: its first report counts them.
  ASSERT_TRUE(pull("vision").ok());
  EXPECT_GE(reports_.front().Completed, kept);
  EXPECT_TRUE(file("model.gguf") == world().model);
  EXPECT_EQ(listing(), (std::vector<std::string>{"model.gguf", "vision.gguf"}));
}

TEST_F(NginxPullTest, UsesTheProxyFromTheEnvironment) {
  auto nginx = startNginx(true);
  ConnectProxy proxy;
  const std::string proxyURL = "http://127.0.0.1:" + std::to_string(proxy.port());
  // A name other than loopback goes through the proxy, which takes it home.
  const std::string base = "https://files.test:" + std::to_string(nginx->port());
  openStore(catalogAt(base), {{"HTTPS_PROXY", proxyURL}, {"https_proxy", "http://127.0.0.1:1"}});
  ASSERT_TRUE(pull("small").ok());
  EXPECT_TRUE(file("small.gguf") == world().small);
  ASSERT_FALSE(proxy.targets().empty());
  EXPECT_EQ(proxy.targets()[0], "CONNECT files.test:" + std::to_string(nginx->port()));

  // Loopback is never proxied.
  const size_t before = proxy.targets().size();
  store_.reset();
  std::filesystem::remove(models_ + "/small.gguf");
  openStore(catalogAt(nginx->url("")), {{"HTTPS_PROXY", proxyURL}});
  ASSERT_TRUE(pull("small").ok());
  EXPECT_EQ(proxy.targets().size(), before);
}

}  // namespace
}  // namespace kesto::models::testing
