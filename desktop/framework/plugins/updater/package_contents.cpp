/*
 * Checks an update archive twice: checkListing reads tar's verbose listing through a pipe before
 * anything is unpacked, and checkUnpacked walks the unpacked top folder afterwards. Both count
 * entries against the same limit and refuse members that are not files, folders or links, so what
 * tar actually made is checked even after the listing passed. The walk on disk also refuses links
 * that are absolute or resolve outside the top folder, and clears set-id and sticky bits from
 * files and folders. Both answer their refusals with the texts made by tooMany and notAllowed.
 */
#include "framework/plugins/updater/package_contents.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "common/errno_text.h"
#include "framework/plugins/updater/tar.h"

namespace framework::updater {
namespace {

namespace fs = std::filesystem;
using common::errnoText;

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
  // The character is the type letter of the listing's mode field; 'h' marks a hard link, which
  // unpacks as a regular file and is checked as one on disk.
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
  // With --numeric-owner the owner and group form one field, so five fields precede the name; a
  // line with fewer fields answers itself whole, and a name with spaces stays whole because the
  // rest of the line is taken.
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return line;
    at = line.find(' ', at);
    if (at == std::string::npos) return line;
  }
  return line.substr(line.find_first_not_of(' ', at));
}

struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

// Set-id and sticky bits have no place in a program folder that a user owns.
common::Status clearSpecialBits(const fs::path& path, const struct stat& st,
                                const std::string& name) {
  constexpr mode_t kSpecialBits = S_ISUID | S_ISGID | S_ISVTX;
  // chmod runs only when a special bit is set and keeps the permission bits, so a mode of 04755
  // becomes 0755.
  if ((st.st_mode & kSpecialBits) != 0 && chmod(path.c_str(), st.st_mode & 0777) != 0) {
    return common::FileSystem("cannot clear the set-id bits of " + name + ": " + errnoText(errno));
  }
  return common::Ok();
}

bool isInside(const fs::path& path, const fs::path& top) {
  auto p = path.begin();
  // Whole components are compared, so /a/bc is not inside /a/b while /a/b and /a/b/c are; both
  // paths must be in the same canonical form.
  for (auto t = top.begin(); t != top.end(); ++t, ++p) {
    if (p == path.end() || *p != *t) return false;
  }
  return true;
}

}  // namespace

common::Status checkListing(const fs::path& archive, std::size_t maxEntries) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return common::Internal("cannot list the update package: no pipe");
  // Names are escaped, so every member is one line whatever its name holds.
  common::Result<pid_t> tar =
      startTar({"--list", "--verbose", "--numeric-owner", "--quoting-style=escape", "--gzip",
                "--file", archive.string()},
               fds[1]);
  // The write end is closed here at once so that getline reaches end of file when tar exits; a
  // copy left open in this process would keep the read waiting.
  close(fds[1]);
  if (!tar) {
    close(fds[0]);
    return tar.error();
  }
  const pid_t pid = *tar;

  std::unique_ptr<FILE, FileClose> listing(fdopen(fds[0], "r"));
  if (!listing) {
    close(fds[0]);
    // tar is killed and waited for before returning, so no child is left running or unreaped.
    kill(pid, SIGKILL);
    waitTar(pid);
    return common::FileSystem("cannot list the update package: " + errnoText(errno));
  }
  common::Status verdict = common::Ok();
  std::size_t entries = 0;
  char* raw = nullptr;
  std::size_t capacity = 0;
  // The loop stops at the first refusal or at end of file; each line counts as an entry before its
  // kind is checked, so with maxEntries 3 the fourth line is refused whatever it holds.
  for (ssize_t n; verdict && (n = getline(&raw, &capacity, listing.get())) > 0;) {
    std::string line(raw, static_cast<std::size_t>(n));
    if (line.back() == '\n') line.pop_back();
    if (++entries > maxEntries) {
      verdict = common::InvalidArgument(tooMany(maxEntries));
    } else if (const std::string kind = refusedKind(line[0]); !kind.empty()) {
      verdict = common::InvalidArgument(notAllowed(kind, memberName(line)));
    }
  }
  free(raw);
  // A refusal stops tar at once instead of reading the rest of a large archive.
  if (!verdict) kill(pid, SIGKILL);
  // The read end is closed before waiting, so a tar that is still writing has no reader left and
  // cannot stay blocked on a full pipe.
  listing.reset();
  const int status = waitTar(pid);
  // A refusal is answered before tar's status, since the status of a killed tar would only hide
  // the reason.
  if (!verdict) return verdict;
  if (status != 0) return common::InvalidArgument("the update package is not a readable archive");
  return common::Ok();
}

common::Status checkUnpacked(const fs::path& top, std::size_t maxEntries) {
  std::error_code ec;
  // Link targets are compared with the top folder's real path, since weakly_canonical also answers
  // real paths.
  const fs::path realTop = fs::canonical(top, ec);
  if (ec) return common::FileSystem("cannot check the unpacked update: " + ec.message());
  struct stat topStat {};
  if (lstat(top.c_str(), &topStat) != 0 || !S_ISDIR(topStat.st_mode)) {
    return common::InvalidArgument("the update package does not hold one program folder");
  }
  // The walk below yields only what lies inside top, so the top folder's own bits are cleared
  // here.
  if (common::Status cleared = clearSpecialBits(top, topStat, top.filename().string()); !cleared) {
    return cleared;
  }
  std::size_t entries = 0;
  // The iterator does not enter linked folders, so each link is judged once by its target and
  // never walked through.
  fs::recursive_directory_iterator it(top, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Names are relative to top's parent, so they begin with the top folder's name, as in
    // prog/bin/x.
    const std::string name = path.lexically_relative(top.parent_path()).string();
    if (++entries > maxEntries) return common::InvalidArgument(tooMany(maxEntries));
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      return common::FileSystem("cannot check the unpacked update: " + name + ": " +
                                errnoText(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      const fs::path target = fs::read_symlink(path, ec);
      if (ec) return common::FileSystem("cannot check the unpacked update: " + ec.message());
      // An absolute target would leave the folder once it is moved in place.
      if (target.is_absolute())
        return common::InvalidArgument(notAllowed("a link out of its folder", name));
      // The target is resolved from the link's own folder, following any links on the way: a link
      // prog/bin/up to ../../etc resolves beside the top folder and is refused.
      const fs::path leadsTo = fs::weakly_canonical(path.parent_path() / target, ec);
      if (ec || !isInside(leadsTo, realTop)) {
        return common::InvalidArgument(notAllowed("a link out of its folder", name));
      }
      // Links need no bit clearing and are not followed, so the walk moves on to the next entry.
      continue;
    }
    // Devices, FIFOs and sockets are refused here too, whatever the listing showed.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return common::InvalidArgument(notAllowed("an entry that is no file, folder or link", name));
    }
    if (common::Status cleared = clearSpecialBits(path, st, name); !cleared) return cleared;
  }
  // ec is set here only when opening or advancing the walk failed, which ends the loop early.
  if (ec) return common::FileSystem("cannot check the unpacked update: " + ec.message());
  return common::Ok();
}

}  // namespace framework::updater
