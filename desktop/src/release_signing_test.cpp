// Kesto's release signing as the updater sees it: the manifest's key is a
// minisign public key, and what scripts/sign-update writes for a package is
// an endpoint answer that the updater verifies and installs.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "framework/plugins/updater/minisign.h"
#include "framework/plugins/updater/updater.h"
#include "src/manifest.h"
#include "testing/update_rig.h"

namespace kesto::desktop {
namespace {

namespace fs = std::filesystem;
namespace ft = framework::testing;

const std::string kRepo = fs::path(__FILE__).parent_path().parent_path().parent_path().string();

TEST(ReleaseSigning, TheManifestCarriesAMinisignPublicKey) {
  EXPECT_EQ(kUpdaterPubkey.size(), 152u);
  framework::Result<framework::minisign::PublicKey> key =
      framework::minisign::parsePublicKey(kUpdaterPubkey);
  EXPECT_TRUE(key) << key.error();
  EXPECT_TRUE(kUpdaterEndpoint.starts_with("https://"));
}

TEST(ReleaseSigning, SignUpdateWritesAnAnswerTheUpdaterInstalls) {
  ft::TempDir work;
  const std::string serverDir = work.path + "/server";
  fs::create_directories(serverDir);
  ft::UpdateServer server(serverDir);
  ASSERT_TRUE(server.running()) << server.error();
  const ft::KeyPair key = ft::KeyPair::make(work.path, "release");

  const std::string archive = serverDir + "/kesto-0.1.2-linux-x86_64.tar.gz";
  ft::makePackage(archive, "kesto", {{"kesto", "#!/bin/sh\n"}, {"VERSION", "0.1.2"}});
  const std::string url = server.url("/kesto-0.1.2-linux-x86_64.tar.gz");
  const std::string command = "KESTO_SIGN_KEY='" + key.secretKeyFile +
                              "' KESTO_SIGN_VERSION=0.1.2 KESTO_SIGN_PASSWORD_FILE=/dev/null '" +
                              kRepo + "/scripts/sign-update' '" + archive + "' '" + url +
                              "' '更快, \"更稳\"' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  framework::Result<framework::updater::Release> release =
      framework::updater::parseRelease(ft::readText(archive + ".json"));
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.1.2");
  EXPECT_EQ(release->notes, "更快, \"更稳\"");
  EXPECT_EQ(release->url, url);
  EXPECT_EQ(release->pubDate.size(), 20u) << release->pubDate;  // 2026-12-16T14:00:00Z

  server.setRoutes(
      {{"/kesto-0.1.2-linux-x86_64.tar.gz", {{"file", "kesto-0.1.2-linux-x86_64.tar.gz"}}}});
  const std::string installDir = work.path + "/apps/kesto";
  fs::create_directories(installDir);
  ft::writeText(installDir + "/kesto", "#!/bin/sh\n");
  fs::permissions(installDir + "/kesto", fs::perms::owner_all);
  framework::updater::Settings s;
  s.pubkey = key.pubkey();
  s.currentVersion = "0.1.1";
  s.installDir = installDir;
  s.program = "kesto";
  s.trust.extraCAFile = server.caFile();
  const framework::Status installed = framework::updater::Updater(s).downloadAndInstall(
      *release, [](const framework::updater::DownloadEvent&) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(ft::readText(installDir + "/VERSION"), "0.1.2");

  // The signature names the version it was made for.
  framework::Result<std::string> sigFile = framework::minisign::decodeBase64(release->signature);
  ASSERT_TRUE(sigFile);
  EXPECT_NE(sigFile->find("\tversion:0.1.2\n"), std::string::npos) << *sigFile;
}

}  // namespace
}  // namespace kesto::desktop
