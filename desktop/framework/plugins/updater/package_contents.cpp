#include "framework/plugins/updater/package_contents.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "systems/errno_text.h"

extern char** environ;

namespace framework::updater {
namespace {

namespace fs = std::filesystem;
using systems::errnoText;

std::string tooMany(std::size_t maxEntries) {
  return "the update package holds more than " + std::to_string(maxEntries) +
         " entries, more than an update may hold";
}

std::string notAllowed(const std::string& what, const std::string& name) {
  return "the update package holds " + what + " (" + name +
         "); an update may hold only files, folders and links inside its folder";
}

// What a listing line's first character says a member is, when an update
// may not hold it; empty for files, folders and links.
std::string refusedKind(char type) {
  switch (type) {
    case '-':
    case 'd':
    case 'l':
    case 'h':
      return "";
    case 'c':
      return "a character device";
    case 'b':
      return "a block device";
    case 'p':
      return "a FIFO";
    case 's':
      return "a socket";
    default:
      return std::string("a member of the kind '") + type + "'";
  }
}

// The member's name in a line of tar's verbose listing: what follows the
// mode, owner, size, date and time.
std::string memberName(const std::string& line) {
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return line;
    at = line.find(' ', at);
    if (at == std::string::npos) return line;
  }
  return line.substr(line.find_first_not_of(' ', at));
}

struct ChildEnd {
  pid_t pid;
  bool kill;
  ~ChildEnd() {
    if (kill) ::kill(pid, SIGKILL);
  }
};

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

// Set-id and sticky bits have no place in a program folder that a user owns.
Status clearSpecialBits(const fs::path& path, const struct stat& st, const std::string& name) {
  constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
  if ((st.st_mode & kSpecialBits) != 0 && chmod(path.c_str(), st.st_mode & 0777) != 0) {
    return Error{"cannot clear the set-id bits of " + name + ": " + errnoText(errno)};
  }
  return Ok();
}

bool isInside(const fs::path& path, const fs::path& top) {
  auto p = path.begin();
  for (auto t = top.begin(); t != top.end(); ++t, ++p) {
    if (p == path.end() || *p != *t) return false;
  }
  return true;
}

}  // namespace

Status checkListing(const fs::path& archive, std::size_t maxEntries) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error{"cannot list the update package: no pipe"};
  // Names are escaped, so every member is one line whatever its name holds.
  std::vector<std::string> args = {
      "tar",    "--list", "--verbose",     "--numeric-owner", "--quoting-style=escape",
      "--gzip", "--file", archive.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return Error{"cannot run tar: " + errnoText(err)};
  }

  std::unique_ptr<FILE, FileClose> listing(fdopen(fds[0], "r"));
  if (!listing) {
    close(fds[0]);
    kill(pid, SIGKILL);
    waitFor(pid);
    return Error{"cannot list the update package: " + errnoText(errno)};
  }
  Status verdict = Ok();
  std::size_t entries = 0;
  char* raw = nullptr;
  std::size_t capacity = 0;
  for (ssize_t n; verdict && (n = getline(&raw, &capacity, listing.get())) > 0;) {
    std::string line(raw, static_cast<std::size_t>(n));
    if (line.back() == '\n') line.pop_back();
    if (++entries > maxEntries) {
      verdict = Error{tooMany(maxEntries)};
    } else if (const std::string kind = refusedKind(line[0]); !kind.empty()) {
      verdict = Error{notAllowed(kind, memberName(line))};
    }
  }
  free(raw);
  // A refusal stops tar at once instead of reading the rest of a large archive.
  if (!verdict) kill(pid, SIGKILL);
  listing.reset();
  const int status = waitFor(pid);
  if (!verdict) return verdict;
  if (status != 0) return Error{"the update package is not a readable archive"};
  return Ok();
}

Status checkUnpacked(const fs::path& top, std::size_t maxEntries) {
  std::error_code ec;
  const fs::path realTop = fs::canonical(top, ec);
  if (ec) return Error{"cannot check the unpacked update: " + ec.message()};
  struct stat topStat {};
  if (lstat(top.c_str(), &topStat) != 0 || !S_ISDIR(topStat.st_mode)) {
    return Error{"the update package does not hold one program folder"};
  }
  if (Status cleared = clearSpecialBits(top, topStat, top.filename().string()); !cleared) {
    return cleared;
  }
  std::size_t entries = 0;
  fs::recursive_directory_iterator it(top, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(top.parent_path()).string();
    if (++entries > maxEntries) return Error{tooMany(maxEntries)};
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      return Error{"cannot check the unpacked update: " + name + ": " + errnoText(errno)};
    }
    if (S_ISLNK(st.st_mode)) {
      const fs::path target = fs::read_symlink(path, ec);
      if (ec) return Error{"cannot check the unpacked update: " + ec.message()};
      // An absolute target would leave the folder once it is moved in place.
      if (target.is_absolute()) return Error{notAllowed("a link out of its folder", name)};
      const fs::path leadsTo = fs::weakly_canonical(path.parent_path() / target, ec);
      if (ec || !isInside(leadsTo, realTop)) {
        return Error{notAllowed("a link out of its folder", name)};
      }
      continue;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return Error{notAllowed("an entry that is no file, folder or link", name)};
    }
    if (Status cleared = clearSpecialBits(path, st, name); !cleared) return cleared;
  }
  if (ec) return Error{"cannot check the unpacked update: " + ec.message()};
  return Ok();
}

}  // namespace framework::updater
