// The built runtime as a subprocess: options, exit codes, signals and the
// watch of the process that started it.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/local_port.h"
#include "http/testing/raw_client.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kesto::http::testing::RawClient;
using kesto::http::testing::RawResponse;
using kesto::http::testing::request;

std::string runtimeBinary() {
  const char* dir = std::getenv("KESTO_TEST_BIN");
  return std::string(dir != nullptr ? dir : "build/bin") + "/kesto-runtime";
}

std::string tempDir() {
  char tmpl[] = "/tmp/kesto-start-XXXXXX";
  return mkdtemp(tmpl);
}

// A started program whose standard error the test reads.
class Process {
 public:
  Process(std::vector<std::string> argv, std::vector<std::string> env,
          const std::string& cwd = "") {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  pid_t pid() const { return pid_; }

  // Reads output until it holds `text`; false when the output ends or time runs out.
  bool waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readMore(left)) return false;
    }
    return true;
  }
  // The exit code, or 128 + signal; -1 when it did not end in time.
  int waitExit(std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (readMore(100ms)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  bool readMore(std::chrono::milliseconds limit) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

std::vector<std::string> baseEnv(const std::string& home) {
  return {"PATH=/usr/bin:/bin", "KESTO_HOME=" + home};
}

TEST(Startup, OptionErrorsAndHelp) {
  const std::string home = tempDir();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string text;
  } cases[] = {
      {{"-h"}, 0, "runtime listen address (default \"127.0.0.1:11588\")"},
      {{"--nope"}, 2, "flag provided but not defined: -nope"},
      {{"--home"}, 2, "flag needs an argument: -home"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{runtimeBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv, baseEnv(home));
    EXPECT_EQ(p.waitExit(), c.exitCode) << c.args[0];
    EXPECT_NE(p.output().find(c.text), std::string::npos) << p.output();
  }
  std::filesystem::remove_all(home);
}

TEST(Startup, SignalsEndItInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string home = tempDir() + "/nested/data";
    const std::string listen = "127.0.0.1:" + std::to_string(common::freeLoopbackPort());
    Process p({runtimeBinary(), "-listen", listen, "--llama-server=/bin/true"}, baseEnv(home));
    ASSERT_TRUE(p.waitFor("[runtime] start listen=" + listen + " home=" + home + " engine=true\n"))
        << p.output();
    // The data folder was made with its parents, private to the user.
    EXPECT_EQ(std::filesystem::status(home).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_directory(home + "/models"));
    kill(p.pid(), sig);
    EXPECT_EQ(p.waitExit(), 0) << p.output();
  }
}

TEST(Startup, DefaultsFromTheEnvironment) {
  const std::string cwd = tempDir();
  // No home option, no KESTO_HOME, no configuration folder: ".kesto" here.
  Process p({runtimeBinary()}, {"PATH=/nonexistent", "KESTO_LISTEN="}, cwd);
  ASSERT_TRUE(p.waitFor("engine=false\n")) << p.output();
  EXPECT_NE(p.output().find("[runtime] start listen=127.0.0.1:11588 home=.kesto engine=false"),
            std::string::npos)
      << p.output();
  EXPECT_TRUE(std::filesystem::is_directory(cwd + "/.kesto"));
  kill(p.pid(), SIGTERM);
  p.waitExit();
  std::filesystem::remove_all(cwd);
}

TEST(Startup, FatalFailuresExitWithOne) {
  const std::string home = tempDir();
  // A port someone else listens on.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  {
    Process p({runtimeBinary(), "--listen", "127.0.0.1:" + port}, baseEnv(home));
    EXPECT_EQ(p.waitExit(), 1);
    EXPECT_NE(p.output().find("address already in use"), std::string::npos) << p.output();
  }
  close(taken);
  {
    // Without a token only loopback may be served.
    Process p(
        {runtimeBinary(), "--listen", "0.0.0.0:" + std::to_string(common::freeLoopbackPort())},
        baseEnv(home));
    EXPECT_EQ(p.waitExit(), 1);
    EXPECT_NE(p.output().find("without KESTO_TOKEN"), std::string::npos) << p.output();
  }
  {
    // A data folder that cannot be made.
    Process p({runtimeBinary(), "--home", "/proc/kesto-cannot-exist"}, baseEnv(home));
    EXPECT_EQ(p.waitExit(), 1);
    EXPECT_EQ(p.output().find("[runtime] start"), std::string::npos) << p.output();
  }
  std::filesystem::remove_all(home);
}

// Writes `text` into the pipe at `path` once its reader has opened it; false
// when none does within 10 s.
bool writeIntoPipe(const std::string& path, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int fd = -1;
  while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The listening socket is taken before the stores are read, so a client that
// connects meanwhile waits in the backlog: it is answered once the stores are
// open, never before, and a store that fails still ends the runtime. The
// store here is a pipe, which holds the runtime inside its reading until the
// test writes the file's text into it.
TEST(Startup, AnEarlyClientWaitsForTheStores) {
  const std::string id = "0a1b2c3d4e5f60718293a4b5";
  struct Case {
    const char* name;
    std::string store;
    int exitCode;  // -1: serves
    std::string line;
  } cases[] = {
      {"a store that opens",
       "{\n  \"" + id + "\": {\n    \"id\": \"" + id + "\",\n    \"messages\": []\n  }\n}", -1,
       "[runtime] start listen="},
      {"a store that fails", "{\"" + id + "\":", 1, "读取会话失败: invalid JSON\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = tempDir();
    const std::string store = home + "/chats.json";
    ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
    const int port = common::freeLoopbackPort();
    Process p({runtimeBinary(), "--listen", "127.0.0.1:" + std::to_string(port)}, baseEnv(home));
    RawClient early(port);
    ASSERT_TRUE(early.connected()) << p.output();
    early.send(request("GET", "/v1/chats"));
    EXPECT_EQ(early.readSome(300ms), "");
    EXPECT_FALSE(p.waitFor("[runtime] start", 10ms)) << p.output();

    ASSERT_TRUE(writeIntoPipe(store, c.store)) << p.output();
    if (c.exitCode < 0) {
      const RawResponse r = early.read();
      EXPECT_EQ(r.status, 200) << p.output();
      EXPECT_NE(r.body.find("\"id\":\"" + id + "\""), std::string::npos) << r.body;
      EXPECT_TRUE(p.waitFor(c.line)) << p.output();
      kill(p.pid(), SIGTERM);
      EXPECT_EQ(p.waitExit(), 0) << p.output();
    } else {
      EXPECT_EQ(p.waitExit(), c.exitCode) << p.output();
      EXPECT_NE(p.output().find(c.line), std::string::npos) << p.output();
      EXPECT_EQ(p.output().find("[runtime] start"), std::string::npos) << p.output();
      // The waiting client is let go unanswered.
      EXPECT_EQ(early.readSome(1s), "");
      EXPECT_TRUE(early.waitClosed(1s));
    }
    std::filesystem::remove_all(home);
  }
}

// Two runtimes on one folder would each rewrite its files from their own
// memory; the second is turned away before it touches anything.
TEST(Startup, OneRuntimePerDataFolder) {
  const std::string home = tempDir();
  auto start = [&] {
    const std::string listen = "127.0.0.1:" + std::to_string(common::freeLoopbackPort());
    return std::make_unique<Process>(std::vector<std::string>{runtimeBinary(), "--listen", listen},
                                     baseEnv(home));
  };
  auto holder = start();
  ASSERT_TRUE(holder->waitFor("[runtime] start")) << holder->output();
  auto contents = [&] {
    std::string listing;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
      listing += e.path().string() + " " +
                 std::to_string(std::filesystem::last_write_time(e).time_since_epoch().count()) +
                 "\n";
    }
    return listing;
  };
  // What a clean-up tool or a sync client may do to the folder's files while
  // the holder runs takes nothing of its hold away.
  const std::string lockFile = home + "/kesto-runtime.lock";
  struct Case {
    const char* name;
    std::function<void()> tamper;
    int attempts;
  } cases[] = {
      {"untouched", [] {}, 2},
      {"lock file deleted", [&] { std::filesystem::remove(lockFile); }, 1},
      {"lock file replaced",
       [&] {
         std::ofstream(home + "/fresh").put('\n');
         std::filesystem::rename(home + "/fresh", lockFile);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    const std::string before = contents();
    for (int attempt = 0; attempt < c.attempts; ++attempt) {
      auto second = start();
      EXPECT_EQ(second->waitExit(), 3) << second->output();
      EXPECT_NE(
          second->output().find(" data folder " + home +
                                " is in use by another kesto-runtime; only one may serve it\n"),
          std::string::npos)
          << second->output();
      EXPECT_EQ(second->output().find("[runtime] start"), std::string::npos) << second->output();
    }
    EXPECT_EQ(contents(), before);
  }
  // The holder still serves.
  EXPECT_EQ(holder->waitExit(200ms), -1);

  // However the holder ends, the folder is free for the next one.
  kill(holder->pid(), SIGKILL);
  EXPECT_EQ(holder->waitExit(), 128 + SIGKILL);
  auto next = start();
  ASSERT_TRUE(next->waitFor("[runtime] start")) << next->output();
  kill(next->pid(), SIGTERM);
  EXPECT_EQ(next->waitExit(), 0) << next->output();
  std::filesystem::remove_all(home);
}

TEST(Startup, EndsWhenTheProcessThatStartedItEnds) {
  // Orphans are handed to this test, so it can see how the runtime ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string home = tempDir();
  const std::string listen = "127.0.0.1:" + std::to_string(common::freeLoopbackPort());
  // The shell starts the runtime and leaves once the test has seen it serve:
  // a parent that ends before the runtime learned who it is has nothing to
  // do with this case.
  const std::string leave = home + "/leave";
  const std::string script = "\"$0\" --listen " + listen +
                             " 2>&1 & pid=$!; echo runtime=$pid; "
                             "while [ ! -e \"$1\" ]; do sleep 0.05; done; exit 0";
  Process shell({"/bin/sh", "-c", script, runtimeBinary(), leave}, baseEnv(home));
  ASSERT_TRUE(shell.waitFor("[runtime] start")) << shell.output();
  std::ofstream(leave).put('\n');
  const size_t at = shell.output().find("runtime=");
  ASSERT_NE(at, std::string::npos);
  const pid_t runtime = std::stoi(shell.output().substr(at + 8));
  EXPECT_EQ(shell.waitExit(), 0);
  int status = 0;
  pid_t ended = -1;
  // Generous: under the sanitizers on a busy machine the exit's own checks take seconds.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ended != runtime && std::chrono::steady_clock::now() < deadline) {
    ended = waitpid(runtime, &status, WNOHANG);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(ended, runtime) << "the runtime outlived its parent";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove_all(home);
}

TEST(Startup, TokenAndDevOriginComeFromItsEnvironment) {
  const std::string home = tempDir();
  const int port = common::freeLoopbackPort();
  auto env = baseEnv(home);
  env.push_back("KESTO_TOKEN=ks_secret");
  env.push_back("KESTO_DEV_ORIGIN= http://localhost:5173 ");
  Process p({runtimeBinary(), "--listen", "127.0.0.1:" + std::to_string(port)}, env);
  ASSERT_TRUE(p.waitFor("[runtime] start")) << p.output();
  const std::string origin = "Origin: http://localhost:5173\r\n";
  auto allowed = kesto::http::testing::exchange(
      port, request("GET", "/v1/health", origin + "Authorization: Bearer ks_secret\r\n"));
  EXPECT_EQ(allowed.status, 200);
  EXPECT_NE(allowed.head.find("Access-Control-Allow-Origin: http://localhost:5173\r\n"),
            std::string::npos)
      << allowed.head;
  EXPECT_EQ(kesto::http::testing::exchange(port, request("GET", "/v1/health", origin)).status, 401);
  kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.waitExit(), 0) << p.output();
  std::filesystem::remove_all(home);
}

// Many idle keep-alive clients, as any local process could open, against a
// runtime started under a low descriptor limit.
TEST(Startup, ServesOnPastItsDescriptorLimit) {
  constexpr int kClients = 300;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  // This end holds every client's socket.
  if (own.rlim_cur < 2 * kClients && own.rlim_max >= 2 * kClients) {
    rlimit raised = own;
    raised.rlim_cur = 2 * kClients;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  struct Case {
    std::string limits;
    bool holdsAll;  // the runtime can keep every client's connection
  } cases[] = {
      // Only the soft limit is low: the runtime lifts it to the hard one.
      {"ulimit -S -n 64", own.rlim_max >= 4 * kClients},
      // Both are: the longest idle connections make room for new ones.
      {"ulimit -n 64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    const std::string home = tempDir();
    const int port = common::freeLoopbackPort();
    const std::string script =
        c.limits + " && exec \"$0\" --listen 127.0.0.1:" + std::to_string(port);
    Process p({"/bin/sh", "-c", script, runtimeBinary()}, baseEnv(home));
    ASSERT_TRUE(p.waitFor("[runtime] start")) << p.output();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      clients.back()->send(request("GET", "/v1/health"));
      const RawResponse r = clients.back()->read();
      ASSERT_EQ(r.status, 200) << "client " << i << "\n" << p.output();
      EXPECT_FALSE(r.closed);
    }
    if (c.holdsAll) {
      // Every connection is still open and serves a second request.
      for (auto& client : clients) {
        client->send(request("GET", "/v1/health"));
        EXPECT_EQ(client->read().status, 200);
      }
    } else {
      EXPECT_TRUE(clients.front()->waitClosed(10s));
    }
    EXPECT_EQ(kesto::http::testing::exchange(port, request("GET", "/v1/health")).status, 200);
    clients.clear();
    kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0) << p.output();
    std::filesystem::remove_all(home);
  }
}

}  // namespace
