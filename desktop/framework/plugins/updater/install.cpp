#include "framework/plugins/updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "framework/plugins/updater/package_contents.h"
#include "systems/errno_text.h"

namespace framework::updater {
namespace {

using systems::errnoText;

namespace fs = std::filesystem;

std::string stagingPrefix(const fs::path& installDir) {
  return "." + installDir.filename().string() + ".update-";
}

// Runs tar to its end with its output on /dev/null; its exit status.
Result<int> runTar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Error{"cannot run tar: " + errnoText(err)};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Status checkReplaceable(const fs::path& installDir) {
  const fs::path parent = installDir.parent_path();
  for (const fs::path& p : {installDir, parent}) {
    if (access(p.c_str(), W_OK) != 0) {
      return Error{"the program is installed in " + installDir.string() +
                   ", which this user cannot change; update it the way it was installed "
                   "(for instance through the system's package manager)"};
    }
  }
  return Ok();
}

Result<fs::path> makeStaging(const fs::path& installDir) {
  std::string pattern =
      (installDir.parent_path() / (stagingPrefix(installDir) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    return Error{"cannot make a folder beside " + installDir.string() + ": " + errnoText(errno)};
  }
  return fs::path(pattern);
}

Result<fs::path> unpackPackage(const fs::path& archive, const fs::path& into,
                               const std::string& program, std::size_t maxEntries) {
  // Nothing is unpacked from an archive whose listing already shows what an
  // update may not hold; what is unpacked is checked once more on disk.
  if (Status listed = checkListing(archive, maxEntries); !listed) return Error{listed.error()};
  Result<int> status = runTar({"tar", "-xzf", archive.string(), "-C", into.string(),
                               "--no-same-owner", "--no-overwrite-dir"});
  if (!status) return Error{status.error()};
  if (*status != 0) return Error{"the update package is not a readable archive"};
  std::vector<fs::path> top;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(into, ec)) top.push_back(entry.path());
  if (ec || top.size() != 1 || !fs::is_directory(fs::symlink_status(top[0]))) {
    return Error{"the update package does not hold one program folder"};
  }
  if (Status kept = checkUnpacked(top[0], maxEntries); !kept) return Error{kept.error()};
  const fs::path exe = top[0] / program;
  if (!fs::is_regular_file(fs::symlink_status(exe)) || access(exe.c_str(), X_OK) != 0) {
    return Error{"the update package holds no program " + program};
  }
  return top[0];
}

Status exchange(const fs::path& installDir, const fs::path& unpacked) {
  if (renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, installDir.c_str(), RENAME_EXCHANGE) != 0) {
    return Error{"cannot put the new version in place of " + installDir.string() + ": " +
                 errnoText(errno)};
  }
  return Ok();
}

void removeLeftovers(const fs::path& installDir) {
  const std::string prefix = stagingPrefix(installDir);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(installDir.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace framework::updater
