/*
 * Carries out an update's steps on disk, beside the install folder. checkReplaceable tells whether
 * the user may change the folder and its parent. makeStaging makes a fresh hidden folder in the
 * same parent, and unpackPackage checks and extracts the archive into it and answers its single
 * top folder. exchange swaps that folder with the install folder in one rename, and
 * removeLeftovers later deletes the staging folders with the old versions. Every staging folder's
 * name starts with a prefix derived from the install folder's name, which is how removeLeftovers
 * finds them.
 */
#include "framework/plugins/updater/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/errno_text.h"
#include "framework/plugins/updater/package_contents.h"
#include "framework/plugins/updater/tar.h"

namespace framework::updater {
namespace {

using common::errnoText;

namespace fs = std::filesystem;

// For /opt/prog the prefix is ".prog.update-"; makeStaging appends random characters to it and
// removeLeftovers matches on it, so both depend on this one function.
std::string stagingPrefix(const fs::path& installDir) {
  return "." + installDir.filename().string() + ".update-";
}

}  // namespace

common::Status checkReplaceable(const fs::path& installDir) {
  const fs::path parent = installDir.parent_path();
  // Both the folder and its parent must be writable; access answers for the real user, and the
  // first path that is not writable ends the loop with the error.
  for (const fs::path& p : {installDir, parent}) {
    if (access(p.c_str(), W_OK) != 0) {
      return common::FileSystem(
          "the program is installed in " + installDir.string() +
          ", which this user cannot change; update it the way it was installed "
          "(for instance through the system's package manager)");
    }
  }
  return common::Ok();
}

common::Result<fs::path> makeStaging(const fs::path& installDir) {
  std::string pattern =
      (installDir.parent_path() / (stagingPrefix(installDir) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern holds the made folder's path afterwards; it
  // lies in the install folder's own parent, where exchange renames between the two.
  if (mkdtemp(pattern.data()) == nullptr) {
    return common::FileSystem("cannot make a folder beside " + installDir.string() + ": " +
                              errnoText(errno));
  }
  return fs::path(pattern);
}

common::Result<fs::path> unpackPackage(const fs::path& archive, const fs::path& into,
                                       const std::string& program, std::size_t maxEntries) {
  // Nothing is unpacked from an archive whose listing already shows what an
  // update may not hold; what is unpacked is checked once more on disk.
  if (common::Status listed = checkListing(archive, maxEntries); !listed) return listed.error();
  common::Result<pid_t> tar = startTar(
      {"-xzf", archive.string(), "-C", into.string(), "--no-same-owner", "--no-overwrite-dir"});
  if (!tar) return tar.error();
  if (waitTar(*tar) != 0)
    return common::InvalidArgument("the update package is not a readable archive");
  std::vector<fs::path> top;
  std::error_code ec;
  // A failure to open `into` sets ec and leaves top empty; either way the one-folder error below
  // is answered.
  for (const auto& entry : fs::directory_iterator(into, ec)) top.push_back(entry.path());
  // symlink_status refuses a top entry that is a link to a folder, so the checks below walk the
  // real unpacked tree.
  if (ec || top.size() != 1 || !fs::is_directory(fs::symlink_status(top[0]))) {
    return common::InvalidArgument("the update package does not hold one program folder");
  }
  if (common::Status kept = checkUnpacked(top[0], maxEntries); !kept) return kept.error();
  const fs::path exe = top[0] / program;
  // The program must be a regular file itself, not a link, and executable for this user.
  if (!fs::is_regular_file(fs::symlink_status(exe)) || access(exe.c_str(), X_OK) != 0) {
    return common::InvalidArgument("the update package holds no program " + program);
  }
  return top[0];
}

common::Status exchange(const fs::path& installDir, const fs::path& unpacked) {
  // RENAME_EXCHANGE swaps the two names in one step and needs both to exist; when the kernel or
  // file system does not offer it, the call fails and both folders keep their contents.
  if (renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, installDir.c_str(), RENAME_EXCHANGE) != 0) {
    return common::FileSystem("cannot put the new version in place of " + installDir.string() +
                              ": " + errnoText(errno));
  }
  return common::Ok();
}

void removeLeftovers(const fs::path& installDir) {
  const std::string prefix = stagingPrefix(installDir);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(installDir.parent_path(), ec)) {
    // rfind at position 0 is a starts-with test, and every match is removed, so this must not run
    // while an update's staging folder is still in use.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      // Errors are ignored so that one folder that cannot be removed does not stop the others.
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace framework::updater
