// Peers for download tests: a throw-away CA with a loopback server
// certificate, nginx as a conformant HTTPS file server, and a CONNECT proxy.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/spawner.h"

namespace kesto::models::testing {

// Runs a program to its end; its exit status, or -1 when it could not start.
int runProgram(base::Spawner& spawner, const std::vector<std::string>& argv);

// A fresh folder under /tmp; removed by the caller.
std::string makeTempDir(const std::string& prefix);

// A CA made for this test run and a server certificate that it signed, good
// for 127.0.0.1, localhost and files.test.
struct TestPKI {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  std::string error;  // empty when every file was made
  static TestPKI make(base::Spawner& spawner, const std::string& dir);
};

// nginx serving `root` over TLS on a loopback port, as this user, from a
// configuration of its own in `dir`.
class NginxServer {
 public:
  struct Config {
    std::string root;
    std::string certFile;
    std::string keyFile;
    bool ranges = true;     // false: "max_ranges 0", every answer is the whole file
    std::string rateLimit;  // per connection, e.g. "20m"; empty: none
    std::string accessLog;  // a file for one line per request, "<connection> <request>"
  };
  NginxServer(base::Spawner& spawner, const std::string& dir, const Config& config);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool running() const { return pid_ > 0 && port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string error_;
};

// An HTTP CONNECT proxy that sends every tunnel to 127.0.0.1 at the port the
// client asked for, whatever the host, and records the targets.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  std::vector<std::string> targets() const;

 private:
  void relay(int client);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;  // guards targets_, fds_ and threads_
  std::vector<std::string> targets_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// A loopback port that was free a moment ago.
int freeLoopbackPort();

}  // namespace kesto::models::testing
