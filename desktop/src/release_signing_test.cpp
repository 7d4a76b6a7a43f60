// Kesto's release signing as the updater sees it: the manifest's key is a
// minisign public key, and what scripts/sign-update writes for a package is
// an endpoint answer that the updater verifies and installs.
#include <sys/wait.h>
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

const std::string kRepo = REPO_ROOT;

TEST(ReleaseSigning, TheManifestCarriesAMinisignPublicKey) {
  EXPECT_EQ(kUpdaterPubkey.size(), 152u);
  common::Result<framework::minisign::PublicKey> key =
      framework::minisign::parsePublicKey(kUpdaterPubkey);
  EXPECT_TRUE(key) << key.error().message();
  EXPECT_TRUE(kUpdaterEndpoint.starts_with("https://"));
}

// Runs scripts/sign-update with the key on the archive for the address; its
// exit status.
int signUpdate(const ft::KeyPair& key, const std::string& archive, const std::string& url,
               const std::string& notes = "") {
  const std::string command = "KESTO_SIGN_KEY='" + key.secretKeyFile +
                              "' KESTO_SIGN_VERSION=0.1.2 KESTO_SIGN_PASSWORD_FILE=/dev/null '" +
                              kRepo + "/scripts/sign-update' '" + archive + "' '" + url + "' '" +
                              notes + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The updater of an installed 0.1.1 on linux-x86_64 in `installDir`.
framework::updater::Updater updaterFor(const ft::KeyPair& key, const ft::UpdateServer& server,
                                       const std::string& installDir) {
  fs::create_directories(installDir);
  ft::writeText(installDir + "/kesto", "#!/bin/sh\n");
  fs::permissions(installDir + "/kesto", fs::perms::owner_all);
  framework::updater::Settings s;
  s.pubkey = key.pubkey();
  s.target = "linux";
  s.arch = "x86_64";
  s.currentVersion = "0.1.1";
  s.installDir = installDir;
  s.program = "kesto";
  s.trust.extraCAFile = server.caFile();
  return framework::updater::Updater(s);
}

TEST(ReleaseSigning, SignUpdateWritesAnAnswerTheUpdaterInstalls) {
  ft::UpdateWorkspace rig;
  ASSERT_TRUE(rig.server.running()) << rig.server.error();

  const std::string archive = rig.server.dir() + "/kesto-0.1.2-linux-x86_64.tar.gz";
  ft::makePackage(archive, "kesto", {{"kesto", "#!/bin/sh\n"}, {"VERSION", "0.1.2"}});
  const std::string url = rig.server.url("/kesto-0.1.2-linux-x86_64.tar.gz");
  ASSERT_EQ(signUpdate(rig.key, archive, url, "更快, \"更稳\""), 0);
  common::Result<framework::updater::Release> release =
      framework::updater::parseRelease(ft::readText(archive + ".json"));
  ASSERT_TRUE(release) << release.error().message();
  EXPECT_EQ(release->version, "0.1.2");
  EXPECT_EQ(release->notes, "更快, \"更稳\"");
  EXPECT_EQ(release->url, url);
  EXPECT_EQ(release->pubDate.size(), 20u) << release->pubDate;  // 2026-12-16T14:00:00Z

  rig.server.setRoutes(
      {{"/kesto-0.1.2-linux-x86_64.tar.gz", {{"file", "kesto-0.1.2-linux-x86_64.tar.gz"}}}});
  const std::string installDir = rig.work.path + "/apps/kesto";
  const common::Status installed =
      updaterFor(rig.key, rig.server, installDir).downloadAndInstall(*release, [](const auto&) {});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(ft::readText(installDir + "/VERSION"), "0.1.2");

  // The signature names the file, version, target and architecture it was made for.
  common::Result<std::string> sigFile = framework::minisign::decodeBase64(release->signature);
  ASSERT_TRUE(sigFile);
  EXPECT_NE(sigFile->find("\tfile:kesto-0.1.2-linux-x86_64.tar.gz\tversion:0.1.2\ttarget:linux"
                          "\tarch:x86_64\n"),
            std::string::npos)
      << *sigFile;
}

// A package that sign-update signed for another system or processor, or an
// answer that names another package's file, does not install; sign-update
// itself refuses an archive whose name does not say what it was built for,
// and an address that downloads another file than the one it signs.
TEST(ReleaseSigning, APackageSignedForAnotherSystemIsRefused) {
  ft::UpdateWorkspace rig;
  ASSERT_TRUE(rig.server.running()) << rig.server.error();

  struct Case {
    const char* signedName;  // the archive sign-update signs
    const char* servedName;  // the file the answer's address downloads
    const char* error;
  };
  const Case cases[] = {
      {"kesto-0.1.2-linux-aarch64.tar.gz", "kesto-0.1.2-linux-aarch64.tar.gz",
       "signed for another architecture than x86_64 (aarch64)"},
      {"kesto-0.1.2-windows-x86_64.tar.gz", "kesto-0.1.2-windows-x86_64.tar.gz",
       "signed for another target than linux (windows)"},
      {"kesto-0.1.2-linux-x86_64.tar.gz", "kesto-0.1.2-linux-x86_64-debug.tar.gz",
       "signed for another file than kesto-0.1.2-linux-x86_64-debug.tar.gz "
       "(kesto-0.1.2-linux-x86_64.tar.gz)"},
  };
  for (const Case& c : cases) {
    const std::string archive = rig.server.dir() + "/" + c.signedName;
    ft::makePackage(archive, "kesto", {{"kesto", "#!/bin/sh\n"}, {"VERSION", "0.1.2"}});
    ASSERT_EQ(signUpdate(rig.key, archive, rig.server.url(std::string("/") + c.signedName)), 0);
    common::Result<framework::updater::Release> release =
        framework::updater::parseRelease(ft::readText(archive + ".json"));
    ASSERT_TRUE(release) << release.error().message();
    // What an endpoint that mixes up its packages answers.
    if (std::string(c.servedName) != c.signedName) {
      fs::copy_file(archive, rig.server.dir() + "/" + c.servedName);
    }
    release->url = rig.server.url(std::string("/") + c.servedName);
    rig.server.setRoutes({{std::string("/") + c.servedName, {{"file", c.servedName}}}});

    const std::string installDir = rig.work.path + "/apps/" + c.signedName + "/kesto";
    const common::Status installed =
        updaterFor(rig.key, rig.server, installDir).downloadAndInstall(*release, [](const auto&) {
        });
    ASSERT_FALSE(installed) << c.signedName;
    EXPECT_NE(installed.error().message().find(c.error), std::string::npos)
        << installed.error().message();
    EXPECT_FALSE(fs::exists(installDir + "/VERSION")) << c.signedName;
  }

  const std::string refusedDir = rig.work.path + "/refused";
  fs::create_directories(refusedDir);
  const std::string unnamed = refusedDir + "/kesto.tar.gz";
  ft::makePackage(unnamed, "kesto", {{"kesto", "#!/bin/sh\n"}});
  EXPECT_NE(signUpdate(rig.key, unnamed, rig.server.url("/kesto.tar.gz")), 0);
  EXPECT_FALSE(fs::exists(unnamed + ".json"));
  const std::string named = refusedDir + "/kesto-0.1.2-linux-x86_64.tar.gz";
  ft::makePackage(named, "kesto", {{"kesto", "#!/bin/sh\n"}});
  EXPECT_NE(signUpdate(rig.key, named, rig.server.url("/latest.tar.gz")), 0);
  EXPECT_FALSE(fs::exists(named + ".json"));
}

// The install folder and its neighbours, kinds and modes included, to
// compare before and after.
std::string folderState(const fs::path& installDir) {
  std::string s;
  for (const auto& e : fs::recursive_directory_iterator(installDir.parent_path())) {
    const fs::file_status st = e.symlink_status();
    s += e.path().string() + " " + std::to_string(static_cast<int>(st.type())) + " " +
         std::to_string(static_cast<unsigned>(st.permissions())) +
         (fs::is_regular_file(st) ? "=" + ft::readText(e.path()) : "") + "\n";
  }
  return s;
}

// The members of a package of 0.1.2 that the updater accepts, then `more`.
std::vector<ft::PackageMember> packageWith(std::vector<ft::PackageMember> more) {
  std::vector<ft::PackageMember> members = {
      {.name = "kesto/", .type = '5'},
      {.name = "kesto/kesto", .content = "#!/bin/sh\n"},
      {.name = "kesto/VERSION", .mode = 0644, .content = "0.1.2"},
      {.name = "kesto/engine/", .type = '5'},
      {.name = "kesto/engine/llama-server", .content = "engine"},
  };
  members.insert(members.end(), more.begin(), more.end());
  return members;
}

// A validly signed package may still hold what no update may install: device
// nodes, FIFOs, links out of the program's folder, or so many entries that
// unpacking them fills the disk. Each is refused, and the installed program
// and its folder's neighbours stay as they were.
TEST(ReleaseSigning, APackageHoldingWhatNoUpdateMayInstallIsRefused) {
  ft::UpdateWorkspace rig;
  ASSERT_TRUE(rig.server.running()) << rig.server.error();
  const std::string name = "kesto-0.1.2-linux-x86_64.tar.gz";
  const std::string archive = rig.server.dir() + "/" + name;
  rig.server.setRoutes({{"/" + name, {{"file", name}}}});

  std::vector<ft::PackageMember> many;
  for (int i = 0; i < 200000; ++i) {
    many.push_back({.name = "kesto/many/" + std::to_string(i), .mode = 0644});
  }
  struct Case {
    const char* label;
    std::vector<ft::PackageMember> members;
    const char* error;
  };
  const Case cases[] = {
      {"a character device", packageWith({{.name = "kesto/null", .type = '3', .mode = 0666}}),
       "holds a character device (kesto/null)"},
      {"a block device", packageWith({{.name = "kesto/disk", .type = '4', .mode = 0660}}),
       "holds a block device (kesto/disk)"},
      {"a FIFO", packageWith({{.name = "kesto/pipe", .type = '6', .mode = 0600}}),
       "holds a FIFO (kesto/pipe)"},
      {"a link to an absolute path",
       packageWith({{.name = "kesto/etc", .type = '2', .mode = 0777, .link = "/etc"}}),
       "holds a link out of its folder (kesto/etc)"},
      {"a link up and out",
       packageWith({{.name = "kesto/engine/up", .type = '2', .mode = 0777, .link = "../../.."}}),
       "holds a link out of its folder (kesto/engine/up)"},
      // Read as text the second link stays inside; through the first one it
      // leaves the folder.
      {"a link out through another link",
       packageWith({{.name = "kesto/here", .type = '2', .mode = 0777, .link = "."},
                    {.name = "kesto/sneak", .type = '2', .mode = 0777, .link = "here/../x"}}),
       "holds a link out of its folder (kesto/sneak)"},
      {"200,000 entries", packageWith(many), "holds more than 10000 entries"},
  };
  for (const Case& c : cases) {
    ft::makeArchive(archive, c.members);
    ASSERT_EQ(signUpdate(rig.key, archive, rig.server.url("/" + name)), 0) << c.label;
    common::Result<framework::updater::Release> release =
        framework::updater::parseRelease(ft::readText(archive + ".json"));
    ASSERT_TRUE(release) << release.error().message();

    const std::string installDir = rig.work.path + "/apps/" + c.label + "/kesto";
    const framework::updater::Updater updater = updaterFor(rig.key, rig.server, installDir);
    const std::string before = folderState(installDir);
    const common::Status installed = updater.downloadAndInstall(*release, [](const auto&) {});
    ASSERT_FALSE(installed) << c.label;
    EXPECT_NE(installed.error().message().find(c.error), std::string::npos)
        << c.label << ": " << installed.error().message();
    EXPECT_EQ(folderState(installDir), before) << c.label;
  }
}

// What an update may hold installs without the bits it must not carry: a
// set-id program, a set-group-id and sticky folder, links inside the folder
// and a hard link arrive as plain files, folders and links.
TEST(ReleaseSigning, APackageInstallsWithoutSetIdOrStickyBits) {
  ft::UpdateWorkspace rig;
  ASSERT_TRUE(rig.server.running()) << rig.server.error();
  const std::string name = "kesto-0.1.2-linux-x86_64.tar.gz";
  const std::string archive = rig.server.dir() + "/" + name;
  ft::makeArchive(archive,
                  {{.name = "kesto/", .type = '5', .mode = 02755},
                   {.name = "kesto/kesto", .mode = 04755, .content = "#!/bin/sh\n"},
                   {.name = "kesto/shared/", .type = '5', .mode = 01777},
                   {.name = "kesto/shared/VERSION", .mode = 02644, .content = "0.1.2"},
                   {.name = "kesto/VERSION", .type = '2', .mode = 0777, .link = "shared/VERSION"},
                   {.name = "kesto/shared/self", .type = '2', .mode = 0777, .link = "../kesto"},
                   {.name = "kesto/again", .type = '1', .mode = 04755, .link = "kesto/kesto"}});
  ASSERT_EQ(signUpdate(rig.key, archive, rig.server.url("/" + name)), 0);
  common::Result<framework::updater::Release> release =
      framework::updater::parseRelease(ft::readText(archive + ".json"));
  ASSERT_TRUE(release) << release.error().message();
  rig.server.setRoutes({{"/" + name, {{"file", name}}}});

  const std::string installDir = rig.work.path + "/apps/kesto";
  const common::Status installed =
      updaterFor(rig.key, rig.server, installDir).downloadAndInstall(*release, [](const auto&) {});
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(ft::readText(installDir + "/VERSION"), "0.1.2");
  EXPECT_EQ(fs::read_symlink(installDir + "/shared/self"), "../kesto");
  constexpr auto kSpecial = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit;
  for (const char* path : {"", "/kesto", "/shared", "/shared/VERSION", "/again"}) {
    const fs::perms perms = fs::symlink_status(installDir + path).permissions();
    EXPECT_EQ(perms & kSpecial, fs::perms::none) << path;
  }
  EXPECT_EQ(fs::symlink_status(installDir + "/kesto").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace
}  // namespace kesto::desktop
