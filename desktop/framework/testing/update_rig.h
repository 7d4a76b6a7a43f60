// Peers for the updater's tests, all made at test time: a throw-away CA and
// server certificate (openssl), throw-away minisign key pairs and signatures
// made by the real minisign program, gzip tar packages, and the scripted
// HTTPS update server (update_server.mjs under Node).
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace framework::testing {

// Runs a program to its end with its output discarded; its exit status, or
// -1 when it could not start.
int runProgram(const std::vector<std::string>& argv);

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
std::string base64(const std::string& bytes);

// A fresh folder under /tmp, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

struct KeyPair {
  std::string publicKeyFile;
  std::string secretKeyFile;
  // The manifest's form: base64 of the two-line public-key file.
  std::string pubkey() const { return base64(readText(publicKeyFile)); }
  static KeyPair make(const std::string& dir, const std::string& name);
};

// Signs the file with minisign (prehashed) and this trusted comment; the
// signature file's text.
std::string sign(const KeyPair& key, const std::string& file, const std::string& trustedComment);

// A gzip tar package of one folder `top` holding the files (name, content);
// every file is executable.
void makePackage(const std::string& archive, const std::string& top,
                 const std::vector<std::pair<std::string, std::string>>& files);

// One member of a hand-made package, as tar records it, so that a test can
// make members that only root could put on disk (device nodes).
struct PackageMember {
  std::string name;
  // tar's type flag: '0' file, '1' hard link, '2' symbolic link, '3'
  // character device, '4' block device, '5' folder, '6' FIFO.
  char type = '0';
  unsigned mode = 0755;
  std::string content{};  // a file's bytes
  std::string link{};     // a link's target
};

// A gzip tar archive of exactly these members, in this order.
void makeArchive(const std::string& archive, const std::vector<PackageMember>& members);

class UpdateServer {
 public:
  // Makes the CA and the server certificate in `dir` and starts the server.
  explicit UpdateServer(const std::string& dir);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool running() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  std::string url(const std::string& path) const;
  const std::string& caFile() const { return caFile_; }
  const std::string& dir() const { return dir_; }
  void setRoutes(const nlohmann::json& routes) const;
  std::vector<std::string> requests() const;

 private:
  std::string dir_;
  std::string caFile_;
  std::string error_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// What an update test starts from: a fresh folder, the update server on its
// "server" folder and a "release" key pair made in it. The test checks
// server.running() itself.
struct UpdateWorkspace {
  UpdateWorkspace();
  TempDir work;
  UpdateServer server;
  KeyPair key;
};

}  // namespace framework::testing
