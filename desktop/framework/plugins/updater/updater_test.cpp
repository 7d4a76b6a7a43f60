// The update road without a window, against the scripted HTTPS update server
// with a throw-away CA and throw-away minisign keys: what check answers, one
// install that succeeds, and every refusal leaving the installed program as
// it was.
#include "framework/plugins/updater/updater.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "framework/plugins/updater/install.h"
#include "testing/update_rig.h"

namespace framework::updater {
namespace {

namespace fs = std::filesystem;
using framework::testing::base64;
using framework::testing::KeyPair;
using framework::testing::readText;
using framework::testing::TempDir;
using framework::testing::UpdateServer;
using framework::testing::writeText;

// A path on the test server; fillEndpoint fills it, and the first request recorded checks the
// result.
constexpr const char* kEndpoint =
    "/updates?target={{target}}-{{arch}}&current_version={{current_version}}";

class UpdaterTest : public ::testing::Test {
 protected:
  // The installed program is a fake at 0.1.1, an executable script and a VERSION file in
  // dir_/opt/kesto. The parent folder therefore holds nothing but the install and whatever the
  // updater puts beside it.
  void SetUp() override {
    fs::create_directories(serverDir());
    server_ = std::make_unique<UpdateServer>(serverDir());
    ASSERT_TRUE(server_->running()) << server_->error();
    key_ = KeyPair::make(dir_.path, "release");
    fs::create_directories(installDir());
    writeText(installDir() + "/app", "#!/bin/sh\necho 0.1.1\n");
    fs::permissions(installDir() + "/app", fs::perms::owner_all);
    writeText(installDir() + "/VERSION", "0.1.1");
  }

  std::string serverDir() const { return dir_.path + "/server"; }
  std::string installDir() const { return dir_.path + "/opt/kesto"; }

  // Settings for the fake install. Trusting the server's throw-away CA is what lets fetches reach
  // it; maxPackageBytes keeps its default.
  Settings settings() const {
    Settings s;
    s.endpoints = {server_->url(kEndpoint)};
    s.pubkey = key_.pubkey();
    s.target = "linux";
    s.arch = "x86_64";
    s.currentVersion = "0.1.1";
    s.installDir = installDir();
    s.program = "app";
    s.trust.extraCAFile = server_->caFile();
    return s;
  }

  // A package of version `version` at /package.tar.gz, its signature by
  // `key` with a trusted comment naming `signedVersion` and `signedFor` (the
  // target, architecture and file this install expects unless told), and
  // the endpoint offering it.
  Release offer(
      const std::string& version, const std::string& signedVersion, const KeyPair& key,
      const std::string& signedFor = "target:linux arch:x86_64 file:package.tar.gz") const {
    // Each call rewrites the one package file on the server, so the latest offer is what gets
    // served. Its top folder is "kesto-<version>" and its VERSION reads `version`, whatever the
    // signature names.
    const std::string archive = serverDir() + "/package.tar.gz";
    framework::testing::makePackage(archive, "kesto-" + version,
                                    {{"app", "#!/bin/sh\necho " + version + "\n"},
                                     {"VERSION", version},
                                     {"engine/llama-server", "engine"}});
    // The signature names `signedVersion`, which may differ from the package's own version to test
    // that check.
    const std::string sig = framework::testing::sign(
        key, archive, "timestamp:1 version:" + signedVersion + " " + signedFor);
    Release r;
    r.version = version;
    // The address ends in "package.tar.gz", the file name the default trusted comment names.
    r.url = server_->url("/package.tar.gz");
    // Release.signature carries the signature file in base64, as parseRelease reads it from the
    // endpoint.
    r.signature = base64(sig);
    return r;
  }

  // Gives the server a route table holding the package path alone; `package` says how it is
  // served.
  void route(const nlohmann::json& package) const {
    server_->setRoutes({{"/package.tar.gz", package}});
  }

  // The install folder and its neighbours, as text, to compare before and after.
  std::string installedState() const {
    // Lists every path under the install folder's parent, with the contents of regular files, so a
    // leftover staging folder or a changed file shows as a difference.
    std::string s;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(installDir()).parent_path())) {
      s += e.path().string() + (e.is_regular_file() ? "=" + readText(e.path()) : "") + "\n";
    }
    return s;
  }

  TempDir dir_;
  std::unique_ptr<UpdateServer> server_;
  KeyPair key_;
};

TEST_F(UpdaterTest, CheckAsksWithTheFilledAddressAndOffersOnlyNewerVersions) {
  Updater updater(settings());
  // Builds a route answering with this JSON body for the given version. The url and signature are
  // only read, never fetched here.
  const auto release = [](const char* version) {
    return nlohmann::json{{"json",
                           {{"version", version},
                            {"notes", "faster"},
                            {"pub_date", "2026-12-01T00:00:00Z"},
                            {"url", "https://127.0.0.1/p"},
                            {"signature", "c2ln"}}}};
  };
  struct Case {
    const char* label;
    nlohmann::json answer;
    const char* offered;  // empty: none
    const char* error;    // empty: no error
  };
  const Case cases[] = {
      {"no update", {{"status", 204}}, "", ""},
      {"newer", release("0.1.2"), "0.1.2", ""},
      {"same", release("0.1.1"), "", ""},
      {"older", release("0.1.0"), "", ""},
      {"server failure", {{"status", 500}}, "", "answered 500"},
      {"not a release",
       {{"json", {{"version", "0.1.2"}}}},
       "",
       "lacks a version, url or signature"},
  };
  // The same Updater is reused, and only the /updates route changes between cases, since check is
  // const and keeps nothing between calls.
  for (const Case& c : cases) {
    server_->setRoutes({{"/updates", c.answer}});
    common::Result<std::optional<Release>> found = updater.check();
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(found) << c.label << ": " << found.error().message();
      EXPECT_EQ(found->has_value(), std::string(c.offered) != "") << c.label;
      if (found->has_value()) {
        EXPECT_EQ((*found)->version, c.offered);
        EXPECT_EQ((*found)->notes, "faster");
        EXPECT_EQ((*found)->pubDate, "2026-12-01T00:00:00Z");
      }
    } else {
      ASSERT_FALSE(found) << c.label;
      EXPECT_NE(found.error().message().find(c.error), std::string::npos)
          << c.label << ": " << found.error().message();
    }
  }
  // The first request of the test shows the template filled with the settings' target, arch and
  // version.
  EXPECT_EQ(server_->requests().front(), "GET /updates?target=linux-x86_64&current_version=0.1.1");

  // A server whose certificate no trusted CA signed is not asked.
  Settings untrusted = settings();
  // Default trust lacks the throw-away CA, and with one endpoint its TLS failure is what check
  // returns.
  untrusted.trust = {};
  common::Result<std::optional<Release>> refused = Updater(untrusted).check();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("certificate"), std::string::npos)
      << refused.error().message();
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageInPlaceAndKeepsTheOldOneBeside) {
  // The served package is the one offered, so its size on disk is what the server announces and
  // what progress must add up to.
  const Release release = offer("0.1.2", "0.1.2", key_);
  route({{"file", "package.tar.gz"}});
  const uint64_t size = fs::file_size(serverDir() + "/package.tar.gz");
  std::vector<DownloadEvent> events;
  common::Status installed =
      Updater(settings()).downloadAndInstall(release, [&](const DownloadEvent& e) {
        events.push_back(e);
      });
  ASSERT_TRUE(installed) << installed.error().message();

  EXPECT_EQ(readText(installDir() + "/VERSION"), "0.1.2");
  EXPECT_EQ(readText(installDir() + "/engine/llama-server"), "engine");
  EXPECT_EQ(access((installDir() + "/app").c_str(), X_OK), 0);
  // Expects at least a start, one progress and a finish; every event between the first and last
  // must be progress.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::kStarted);
  EXPECT_EQ(events.front().contentLength, size);
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::kFinished);
  uint64_t received = 0;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::kProgress);
    received += events[i].chunkLength;
  }
  EXPECT_EQ(received, size);

  // The old version waits beside the new one, without the download, until
  // the new program starts and removes it.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(fs::path(installDir()).parent_path())) {
    if (e.path() != installDir()) beside.push_back(e.path());
  }
  ASSERT_EQ(beside.size(), 1u);
  // exchange left the old install at the unpacked path, new/kesto-0.1.2, inside the one staging
  // folder beside the install; the archive is gone.
  EXPECT_EQ(readText((beside[0] / "new" / "kesto-0.1.2" / "VERSION").string()), "0.1.1");
  EXPECT_FALSE(fs::exists(beside[0] / "package.tar.gz"));
  // removeLeftovers stands for what the new program does once started.
  removeLeftovers(installDir());
  EXPECT_FALSE(fs::exists(beside[0]));
  EXPECT_EQ(readText(installDir() + "/VERSION"), "0.1.2");
}

// An endpoint or proxy that misbehaves cannot fill the disk: a package
// announced larger than the bound is refused before any of it arrives, one
// that announces no length is cut off as it passes the bound, and either way
// nothing of it stays on disk. A package of just the bound installs.
TEST_F(UpdaterTest, RefusesAPackageLargerThanTheBound) {
  // One offer serves every case; each case changes only the route and the bound.
  const Release release = offer("0.1.2", "0.1.2", key_);
  const uint64_t size = fs::file_size(serverDir() + "/package.tar.gz");
  constexpr uint64_t kSmallBound = 1 << 20;
  struct Case {
    const char* label;
    nlohmann::json route;
    uint64_t bound;
    const char* error;
    uint64_t mostReceived;  // progress the page may have heard of
  };
  // Worked bounds: 10ull << 30 is 10737418240, refused against the default 64 << 20 = 67108864
  // before any piece. A real package measured against size - 1 is refused the same way. An endless
  // stream with no length stops at kSmallBound = 1 << 20 = 1048576, and the crossing piece is
  // never reported.
  const Case cases[] = {
      {"announced past the bound",
       {{"endless", true}, {"statedLength", 10ull << 30}},
       kMaxPackageBytes,
       "is 10737418240 bytes, more than the 67108864 an update may be",
       0},
      {"announced one byte past a bound",
       {{"file", "package.tar.gz"}},
       size - 1,
       "more than the",
       0},
      {"no length, endless",
       {{"endless", true}},
       kSmallBound,
       "grew past the 1048576 bytes an update may be",
       kSmallBound},
  };
  for (const Case& c : cases) {
    const std::string before = installedState();
    route(c.route);
    Settings s = settings();
    s.maxPackageBytes = c.bound;
    uint64_t received = 0;
    common::Status installed = Updater(s).downloadAndInstall(release, [&](const DownloadEvent& e) {
      if (e.kind == DownloadEvent::Kind::kProgress) received += e.chunkLength;
    });
    ASSERT_FALSE(installed) << c.label;
    EXPECT_NE(installed.error().message().find(c.error), std::string::npos)
        << c.label << ": " << installed.error().message();
    EXPECT_LE(received, c.mostReceived) << c.label;
    // An unchanged state means StagingGuard removed the partial download.
    EXPECT_EQ(installedState(), before) << c.label;
  }

  // The bound is inclusive: a package of exactly `size` bytes installs.
  route({{"file", "package.tar.gz"}});
  Settings exact = settings();
  exact.maxPackageBytes = size;
  common::Status installed =
      Updater(exact).downloadAndInstall(release, [](const DownloadEvent&) {});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(readText(installDir() + "/VERSION"), "0.1.2");
}

// Runs the install in a child that sees the install folder's parent mounted
// read-only, as a system location is to a user (root ignores permission
// bits, so a plain chmod would not show it); its error text.
std::string installOnReadOnlyFolder(const Updater& updater, const Release& release,
                                    const std::string& folder) {
  // A non-root user is stopped by permission bits alone, so removing write from the parent folder
  // suffices; owner write is restored afterwards.
  if (geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write,
                    fs::perm_options::remove);
    common::Status s = updater.downloadAndInstall(release, [](const DownloadEvent&) {});
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    return s ? "" : s.error().message();
  }
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  // In the child only: a private mount namespace, with / made recursively private so the read-only
  // bind mount of the folder onto itself is not seen by the parent.
  if (pid == 0) {
    close(fds[0]);
    // If any mount step fails, this text is returned; it holds no expected error and so fails the
    // test.
    std::string text = "cannot make a mount namespace";
    if (unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
      common::Status s = updater.downloadAndInstall(release, [](const DownloadEvent&) {});
      text = s ? "" : s.error().message();
    }
    (void)!write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and destructors of the copied process, leaving the parent's
    // state to the parent.
    _exit(0);
  }
  // The parent closes its own write end so the read loop ends at EOF once the child exits.
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // The child's exit status is not looked at; its text alone is the result.
  waitpid(pid, nullptr, 0);
  return text;
}

TEST_F(UpdaterTest, EveryRefusalLeavesTheInstalledProgramAsItWas) {
  const KeyPair stranger = KeyPair::make(dir_.path, "stranger");
  // The whole package of 0.1.2 served, its signature naming 0.1.2 and `comment`.
  const auto offerSignedFor = [this](std::string comment) {
    return [this, comment = std::move(comment)] {
      Release r = offer("0.1.2", "0.1.2", key_, comment);
      route({{"file", "package.tar.gz"}});
      return r;
    };
  };
  struct Case {
    const char* label;
    std::function<Release()> prepare;
    const char* error;
    bool readOnly = false;
  };
  const Case cases[] = {
      {"tampered package",
       [&] {
         // Flipping one bit in the middle after signing changes the digest but keeps the download
         // complete.
         Release r = offer("0.1.2", "0.1.2", key_);
         std::string data = readText(serverDir() + "/package.tar.gz");
         data[data.size() / 2] ^= 0x20;
         writeText(serverDir() + "/package.tar.gz", data);
         route({{"file", "package.tar.gz"}});
         return r;
       },
       "does not match its signature"},
      {"wrong key",
       [&] {
         Release r = offer("0.1.2", "0.1.2", stranger);
         route({{"file", "package.tar.gz"}});
         return r;
       },
       "signed with another key"},
      {"older package offered as the new version",
       [&] {
         // The package is 0.1.2 and is offered as 0.1.2, but its signature names 0.1.0.
         Release r = offer("0.1.2", "0.1.0", key_);
         route({{"file", "package.tar.gz"}});
         return r;
       },
       "signed for another version than 0.1.2"},
      {"signed for another architecture",
       offerSignedFor("target:linux arch:aarch64 file:package.tar.gz"),
       "signed for another architecture than x86_64 (aarch64)"},
      {"signed for another target",
       offerSignedFor("target:windows arch:x86_64 file:package.tar.gz"),
       "signed for another target than linux (windows)"},
      {"signed as another file",
       offerSignedFor("target:linux arch:x86_64 file:kesto-0.1.2-linux-aarch64.tar.gz"),
       "signed for another file than package.tar.gz (kesto-0.1.2-linux-aarch64.tar.gz)"},
      {"signed for the version alone", offerSignedFor("file:package.tar.gz"),
       "signed for another target than linux (none named)"},
      {"truncated download",
       [&] {
         Release r = offer("0.1.2", "0.1.2", key_);
         route({{"file", "package.tar.gz"}, {"cutAt", 100}});
         return r;
       },
       "ended before the whole package arrived"},
      {"package missing",
       [&] {
         Release r = offer("0.1.2", "0.1.2", key_);
         // An empty route table leaves the package path unanswered, hence the 404.
         server_->setRoutes(nlohmann::json::object());
         return r;
       },
       "answered 404"},
      {"signature not minisign's",
       [&] {
         Release r = offer("0.1.2", "0.1.2", key_);
         route({{"file", "package.tar.gz"}});
         // Base64 of a text that doesn't parse as a minisign signature, so the refusal comes
         // before any download.
         r.signature = base64("untrusted comment: x\nnot a signature\n");
         return r;
       },
       "not a minisign signature"},
      {"read-only install folder",
       [&] {
         Release r = offer("0.1.2", "0.1.2", key_);
         route({{"file", "package.tar.gz"}});
         return r;
       },
       "cannot change", true},
  };
  // Each case snapshots the install and the request count before preparing, and must leave the
  // install as it was.
  for (const Case& c : cases) {
    const std::string before = installedState();
    const size_t requestsBefore = server_->requests().size();
    const Release release = c.prepare();
    const Updater updater(settings());
    // The read-only case runs in the helper against the install folder's parent, where the staging
    // folder would be made.
    const std::string error =
        c.readOnly
            ? installOnReadOnlyFolder(updater, release, fs::path(installDir()).parent_path())
            : [&] {
                common::Status s = updater.downloadAndInstall(release, [](const DownloadEvent&) {});
                return s ? std::string() : s.error().message();
              }();
    EXPECT_NE(error.find(c.error), std::string::npos) << c.label << ": " << error;
    EXPECT_EQ(installedState(), before) << c.label;
    // checkReplaceable runs first in downloadAndInstall, so the server must not see even the
    // package request.
    if (c.readOnly) {
      // Refused before anything was fetched.
      EXPECT_EQ(server_->requests().size(), requestsBefore) << c.label;
    }
  }
}

}  // namespace
}  // namespace framework::updater
