/*
 * Builds the outside peers an updater test needs by running real programs: openssl for a CA and
 * server certificate, minisign for key pairs and signatures, tar and gzip for packages, and node
 * for the HTTPS update server. spawnProgram starts each with stdin from /dev/null and stderr
 * discarded; runProgram waits for it to end, while the server runs until its destructor kills it.
 * The server is steered through files in its folder: setRoutes replaces routes.json and requests()
 * reads requests.log. UpdateWorkspace builds its members in declaration order, so the folder
 * exists before the server and key are made in it.
 */
#include "testing/update_rig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp, so each spawned program inherits this process's environment, including
// the PATH it searches.
extern char** environ;

namespace framework::testing {
namespace {

namespace fs = std::filesystem;

// The folder of this source file, where update_server.mjs sits.
std::string rigDir() { return UPDATE_RIG_DIR; }

std::string madeFolder(const std::string& path) {
  fs::create_directories(path);
  return path;
}

pid_t spawnProgram(const std::vector<std::string>& args, int stdoutFd) {
  std::vector<char*> argv;
  // The pointers point into args, which must outlive the spawn; posix_spawnp does not write
  // through them despite the const_cast.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // With a descriptor the child's stdout goes there, as UpdateServer does with a pipe's write end;
  // otherwise it is discarded like stderr.
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

}  // namespace

int runProgram(const std::vector<std::string>& argv) {
  const pid_t pid = spawnProgram(argv, -1);
  if (pid < 0) return -1;
  int status = 0;
  // Retried on EINTR so a signal during the wait does not lose the child's status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is also -1, the same as a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readText(const std::string& path) {
  // Binary mode keeps the bytes unchanged; a file that cannot be opened yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string base64(const std::string& bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four characters, six bits at a time from bit 18 down to
  // bit 0; with 4 input bytes the loop takes bytes 0 to 2 and stops at i = 3.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(table[(v >> s) & 63]);
  }
  // One leftover byte gives two characters and "==", two give three and "="; with 4 bytes i + 1
  // equals 4, so the output has 4 + 4 = 8 characters.
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += std::string{table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += std::string{table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/updater-test-XXXXXX";
  path = mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A read-only case may have left the folder without write permission.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  // Each folder gets owner rwx as the iterator reaches it, before it descends into it, so nested
  // locked folders can be listed and then removed; errors are ignored throughout.
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

KeyPair KeyPair::make(const std::string& dir, const std::string& name) {
  // make(work, "release") gives work/release.pub and work/release.key.
  KeyPair k{dir + "/" + name + ".pub", dir + "/" + name + ".key"};
  // -W leaves the secret key without a password, so signing later needs no input from stdin, which
  // is /dev/null; -f overwrites an existing pair.
  runProgram({"minisign", "-G", "-f", "-W", "-p", k.publicKeyFile, "-s", k.secretKeyFile});
  return k;
}

std::string sign(const KeyPair& key, const std::string& file, const std::string& trustedComment) {
  const std::string sig = file + ".minisig";
  // The old signature goes first, so a failed minisign run returns "" rather than a stale
  // signature.
  fs::remove(sig);
  runProgram(
      {"minisign", "-S", "-s", key.secretKeyFile, "-m", file, "-x", sig, "-t", trustedComment});
  return readText(sig);
}

void makePackage(const std::string& archive, const std::string& top,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string work = archive + ".d";
  fs::remove_all(work);
  for (const auto& [name, content] : files) {
    const fs::path path = fs::path(work) / top / name;
    fs::create_directories(path.parent_path());
    writeText(path, content);
    // Owner rwx plus group read and execute, making every packaged file executable.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  // Archiving the single entry top from inside work puts paths such as top/name at the archive's
  // root.
  runProgram({"tar", "-czf", archive, "-C", work, top});
  fs::remove_all(work);
}

namespace {

// An octal field of a tar header, NUL-terminated.
void octal(char* field, std::size_t width, unsigned long long value) {
  char digits[32];
  // Zero-padded to width - 1 digits, leaving the last byte as the header's zero fill: width 8 and
  // value 0755 give "0000755".
  std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1), value);
  std::memcpy(field, digits, width - 1);
}

void copyField(char* field, std::size_t width, const std::string& text) {
  // At most width bytes; the rest of the field stays zero from the header's initialiser.
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace

void makeArchive(const std::string& archive, const std::vector<PackageMember>& members) {
  // gzip -n leaves the original name and time out of the gzip header.
  FILE* gzip = popen(("gzip -n -c > '" + archive + "'").c_str(), "w");
  if (gzip == nullptr) return;
  const char zeros[1024] = {};
  for (const PackageMember& m : members) {
    char header[512] = {};
    copyField(header, 100, m.name);
    octal(header + 100, 8, m.mode);
    octal(header + 108, 8, 0);
    octal(header + 116, 8, 0);
    // Only regular files ('0') record a size; links, folders and devices get 0 and no data blocks.
    octal(header + 124, 12, m.type == '0' ? m.content.size() : 0);
    octal(header + 136, 12, 1766000000);
    header[156] = m.type;
    copyField(header + 157, 100, m.link);
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    octal(header + 329, 8, m.type == '3' ? 1 : 0);  // a device's numbers: 1,3 is /dev/null
    octal(header + 337, 8, m.type == '3' ? 3 : 0);
    // While summing, the checksum field counts as eight spaces; snprintf with size 8 then writes
    // six octal digits and a NUL, leaving the eighth byte a space.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header + 148, 8, "%06o", sum);
    std::fwrite(header, 1, sizeof header, gzip);
    if (m.type == '0' && !m.content.empty()) {
      std::fwrite(m.content.data(), 1, m.content.size(), gzip);
      // Pads the data to whole 512-byte blocks: 700 bytes of content get 324 zero bytes more,
      // exactly 512 get none.
      std::fwrite(zeros, 1, (512 - m.content.size() % 512) % 512, gzip);
    }
  }
  // Two zero blocks end the archive.
  std::fwrite(zeros, 1, sizeof zeros, gzip);
  pclose(gzip);
}

UpdateServer::UpdateServer(const std::string& dir) : dir_(dir), caFile_(dir + "/ca.pem") {
  const std::string ext = dir + "/server.ext";
  writeText(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  // Three steps, each using the files of the one before: a self-signed CA, a server key and
  // request, then that request signed by the CA with the extension file.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:P-256",
       "-nodes",
       "-keyout",
       dir + "/ca.key",
       "-out",
       caFile_,
       "-days",
       "2",
       "-subj",
       "/CN=Updater Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=localhost"},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", caFile_, "-CAkey",
       dir + "/ca.key", "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile",
       ext},
  };
  for (const auto& step : steps) {
    // The first failing step ends the setup with error_ set and pid_ still -1, so no server starts
    // and running() is false.
    if (runProgram(step) != 0) {
      error_ = "openssl " + step[1] + " failed";
      return;
    }
  }
  // Writes an empty routes object, so routes.json exists before the server starts.
  setRoutes(nlohmann::json::object());
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "no pipe";
    return;
  }
  pid_ = spawnProgram({"node", rigDir() + "/update_server.mjs", dir}, fds[1]);
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  // An empty line, a closed pipe or text that is not a number gives 0 from atoi, which marks the
  // server as not started.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) error_ = "the update server did not start (is node installed?)";
}

UpdateServer::~UpdateServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string UpdateServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateServer::setRoutes(const nlohmann::json& routes) const {
  writeText(dir_ + "/routes.json.tmp", routes.dump());
  // Written aside and renamed over the old file, so a reader sees either the old routes or the new
  // ones, never a half-written file.
  fs::rename(dir_ + "/routes.json.tmp", dir_ + "/routes.json");
}

std::vector<std::string> UpdateServer::requests() const {
  std::vector<std::string> out;
  std::istringstream in(readText(dir_ + "/requests.log"));
  // One entry per line of requests.log; a missing log gives an empty list.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

UpdateWorkspace::UpdateWorkspace()
    : server(madeFolder(work.path + "/server")), key(KeyPair::make(work.path, "release")) {}

}  // namespace framework::testing
