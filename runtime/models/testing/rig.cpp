/*
 * Builds the peers that download tests talk to: a CA and server certificate made with the openssl
 * command-line tool, an nginx process started from a generated configuration on a loopback port,
 * and a threaded CONNECT proxy that tunnels to loopback. Programs are found by probing a fixed
 * list of system folders and run through the Spawner with the current environment. Ports come from
 * binding port 0 on 127.0.0.1. The proxy keeps its bound socket, while nginx gets a port that was
 * released first and retries when that port is taken.
 */
#include "models/testing/rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/files.h"

namespace kesto::models::testing {

namespace {

bool canConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Binds port 0 so the kernel picks a free port and reports it through port. Returns the listening
// descriptor, or -1 with the socket closed on any failure, in which case port is left unchanged.
int listenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Returns the first executable match in this fixed folder order, so /usr/sbin wins over /usr/bin.
// PATH is not consulted, and an empty string means none was found.
std::string findProgram(const std::string& name) {
  for (const char* dir :
       {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

// A spawn failure, a failed waitpid and an end by signal all give -1; a normal exit gives its
// status, 0 to 255.
int runProgram(base::Spawner& spawner, const std::vector<std::string>& argv) {
  base::SpawnRequest req;
  req.argv = argv;
  req.env = base::currentEnvironment();
  auto pid = spawner.spawn(req);
  if (!pid) return -1;
  int status = 0;
  if (::waitpid(*pid, &status, 0) != *pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mkdtemp replaces the six X characters in place and creates the folder with owner-only
// permissions.
std::string makeTempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  return ::mkdtemp(tmpl.data());
}

// The socket is closed right after binding, so another process may take the port before the caller
// uses it; a failed bind returns 0.
int freeLoopbackPort() {
  int port = 0;
  const int fd = listenLoopback(port);
  if (fd >= 0) ::close(fd);
  return port;
}

// Runs openssl three times, in order: a self-signed P-256 CA limited to certificate signing, then
// a server key and signing request, then the server certificate signed by that CA with the
// extensions in ext.cnf. Each step needs the files of the one before, so the first failure stops
// and names the subcommand, e.g. "openssl x509 failed". The file paths are filled in even then.
TestPKI TestPKI::make(base::Spawner& spawner, const std::string& dir) {
  TestPKI pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key", ""};
  const std::string openssl = findProgram("openssl");
  if (openssl.empty()) {
    pki.error = "openssl not found";
    return pki;
  }
  std::ofstream(dir + "/ext.cnf") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                     "subjectAltName=DNS:localhost,DNS:files.test,IP:127.0.0.1\n";
  const std::vector<std::vector<std::string>> steps = {
      {openssl,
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
       pki.caFile,
       "-days",
       "2",
       "-subj",
       "/CN=Kesto Test CA",
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign"},
      {openssl, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       pki.keyFile, "-out", dir + "/server.csr", "-subj", "/CN=localhost"},
      {openssl, "x509", "-req", "-in", dir + "/server.csr", "-CA", pki.caFile, "-CAkey",
       dir + "/ca.key", "-CAcreateserial", "-out", pki.certFile, "-days", "2", "-extfile",
       dir + "/ext.cnf"},
  };
  for (const auto& argv : steps) {
    if (runProgram(spawner, argv) != 0) {
      pki.error = "openssl " + argv[1] + " failed";
      return pki;
    }
  }
  return pki;
}

// Makes up to five tries. Each picks a port, rewrites nginx.conf, and starts nginx in the
// foreground as a single process. It then polls up to 200 times at 10 ms, two seconds in all,
// until the port accepts. If nginx exits first, the next try picks another port.
NginxServer::NginxServer(base::Spawner& spawner, const std::string& dir, const Config& c) {
  const std::string nginx = findProgram("nginx");
  if (nginx.empty()) {
    error_ = "nginx not found";
    return;
  }
  (void)common::makeDirs(dir + "/tmp");
  for (int tries = 0; tries < 5 && !running(); ++tries) {
    const int port = freeLoopbackPort();
    std::ofstream conf(dir + "/nginx.conf", std::ios::trunc);
    // The pid file, error log and every temp path point inside dir, so nginx writes nowhere else.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
         << "events { worker_connections 128; }\n"
         << "http {\n  sendfile on;\n  default_type application/octet-stream;\n"
         << (c.accessLog.empty() ? "  access_log off;\n"
                                 : "  log_format conns '$connection $request';\n  access_log " +
                                       c.accessLog + " conns;\n")
         << "  client_body_temp_path " << dir << "/tmp/body;\n"
         << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
         << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
         << "    ssl_certificate " << c.certFile << ";\n    ssl_certificate_key " << c.keyFile
         << ";\n    root " << c.root << ";\n"
         << (c.ranges ? "" : "    max_ranges 0;\n")
         << (c.rateLimit.empty() ? "" : "    limit_rate " + c.rateLimit + ";\n") << "  }\n}\n";
    conf.close();
    base::SpawnRequest req;
    req.argv = {nginx, "-e", dir + "/error.log", "-p", dir, "-c", dir + "/nginx.conf"};
    req.env = base::currentEnvironment();
    auto pid = spawner.spawn(req);
    if (!pid) {
      error_ = pid.error().message();
      return;
    }
    for (int i = 0; i < 200; ++i) {
      if (canConnect(port)) {
        pid_ = *pid;
        port_ = port;
        break;
      }
      int status = 0;
      if (::waitpid(*pid, &status, WNOHANG) == *pid) break;  // it ended: the port was taken
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A try that never connected has its process killed and reaped before the next try starts.
    if (!running()) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
      error_ = "nginx did not start; see " + dir + "/error.log";
    }
  }
}

// SIGTERM and then a blocking wait, so the nginx process does not outlive the object; nothing is
// sent when startup failed.
NginxServer::~NginxServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string NginxServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Each accepted client is added to fds_ under the lock before its relay thread starts. That thread
// removes the descriptor and closes it when relay returns.
ConnectProxy::ConnectProxy() {
  listenFd_ = listenLoopback(port_);
  acceptThread_ = std::thread([this] {
    while (!stopping_) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] {
        relay(fd);
        {
          std::lock_guard l(mu_);
          std::erase(fds_, fd);
        }
        ::close(fd);
      });
    }
  });
}

// Sets stopping_, then shuts the listener so accept4 fails and the loop ends. It then shuts every
// open client socket so pending reads and relays end, and only then joins the threads.
ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : threads_) t.join();
  ::close(listenFd_);
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void ConnectProxy::relay(int client) {
  std::string head;
  char buf[65536];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // "CONNECT host:port HTTP/1.1"
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard lock(mu_);
    targets_.push_back(head.substr(0, sp1) + " " + target);
  }
  const int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (head.substr(0, sp1) != "CONNECT" ||
      ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const char refuse[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)::send(client, refuse, sizeof refuse - 1, MSG_NOSIGNAL);
    ::close(upstream);
    return;
  }
  const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)::send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
  // Copies bytes both ways until either side closes; the 100 ms poll timeout lets stopping_ be
  // seen even when no data moves.
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(fds, 2, 100) < 0) break;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // A short send is treated like a close, since it is not retried.
      if (n <= 0 || ::send(fds[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
        done = true;
      }
    }
    if (done) break;
  }
  ::close(upstream);
}

}  // namespace kesto::models::testing
