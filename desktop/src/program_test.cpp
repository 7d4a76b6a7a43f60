// The built program as a user starts it, under the X server and session bus
// that run-under-x makes: the window, the runtime it starts and how it is
// started, the page's commands through the real bridge, and the end of both
// processes (and the engine) when the window is closed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/local_port.h"
#include "http/testing/raw_client.h"
#include "models/catalog.h"
#include "src/manifest.h"
#include "testing/update_rig.h"
#include "testing/x11_window.h"

extern char** environ;

namespace kesto::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace rt = kesto::http::testing;

constexpr const char* kModel = "qwen3-1.7b-q4";

std::string slurp(const std::string& path) {
  auto data = common::readFile(path);
  return data ? *data : "";
}

// Polls until `done` holds; false when it never did within a minute, however
// long each try takes.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::string testBin(const std::string& name) {
  const char* dir = std::getenv("KESTO_TEST_BIN");
  return std::string(dir != nullptr ? dir : "build/bin") + "/" + name;
}

// The folder of this test binary, where the probe programs are built.
std::string testsDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The engine the build links beside the program, or the one named in the
// environment; empty when neither exists.
std::string enginePath() {
  const char* configured = std::getenv("KESTO_LLAMA_SERVER");
  if (configured != nullptr && common::isRegularFile(configured)) return configured;
  const std::string linked = testBin("engine/llama-server");
  return common::isRegularFile(linked) ? linked : "";
}

// What a command prints on its standard output.
std::string outputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

struct ProcessInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = 0;
  std::string name;
};

ProcessInfo processInfo(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return {};
  return {pid, static_cast<pid_t>(std::atol(stat.c_str() + close + 4)), stat[close + 2],
          stat.substr(open + 1, close - open - 1)};
}

bool alive(pid_t pid) {
  const ProcessInfo p = processInfo(pid);
  return p.pid != 0 && p.state != 'Z';
}

// Live children of `parent` with that command name.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atol(e.path().filename().c_str()));
    if (pid <= 0) continue;
    const ProcessInfo p = processInfo(pid);
    if (p.parent == parent && p.name == name && p.state != 'Z') out.push_back(pid);
  }
  return out;
}

std::vector<std::string> nulSeparated(const std::string& path) {
  std::vector<std::string> out;
  const std::string data = slurp(path);
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find('\0', start);
    out.push_back(data.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A runtime child of `parent` other than `except`, once it has its own command
// line: the name changes at exec a moment before the new arguments can be read.
pid_t startedRuntime(pid_t parent, pid_t except = 0) {
  for (const pid_t pid : childrenNamed(parent, "kesto-runtime")) {
    if (pid == except) continue;
    if (nulSeparated("/proc/" + std::to_string(pid) + "/cmdline").size() == 3) return pid;
  }
  return 0;
}

std::map<std::string, std::string> environmentOf(pid_t pid) {
  std::map<std::string, std::string> out;
  for (const std::string& entry : nulSeparated("/proc/" + std::to_string(pid) + "/environ")) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

// One start of a program in a folder of its own, as an installation lays
// it out: the program, the runtime and its PDF helper beside it, and the
// engine under engine/. Output goes to files the test reads.
class Installation {
 public:
  struct Options {
    std::string program = testBin("kesto");
    bool withRuntime = true;
    bool withEngine = true;
  };

  explicit Installation(const Options& options) {
    char pattern[] = "/tmp/kesto-program-XXXXXX";
    root_ = mkdtemp(pattern);
    bin_ = root_ + "/bin";
    data_ = root_ + "/data";
    fs::create_directories(bin_);
    fs::copy_file(options.program, bin_ + "/kesto");
    if (options.withRuntime) {
      fs::create_symlink(testBin("kesto-runtime"), bin_ + "/kesto-runtime");
      fs::create_symlink(testBin("kesto-pdf-text"), bin_ + "/kesto-pdf-text");
    }
    if (options.withEngine && !enginePath().empty()) {
      fs::create_directories(bin_ + "/engine");
      fs::create_symlink(enginePath(), bin_ + "/engine/llama-server");
    }
  }

  ~Installation() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  const std::string& root() const { return root_; }
  const std::string& bin() const { return bin_; }
  // The application-data folder the program uses.
  std::string home() const { return data_ + "/" + std::string(kIdentifier); }

  // Starts the program with the test's environment, without its own engine
  // variable, and the data folder under the installation; `change` edits
  // the environment first.
  void start(const std::function<void(std::map<std::string, std::string>&)>& change = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env.erase("KESTO_LLAMA_SERVER");
    env["XDG_DATA_HOME"] = data_;
    if (change) change(env);
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : entries) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = bin_ + "/kesto";
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (root_ + "/out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (root_ + "/err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  pid_t pid() const { return pid_; }
  std::string out() const { return slurp(root_ + "/out.txt"); }
  std::string err() const { return slurp(root_ + "/err.txt"); }

  // The exit code, or 128 and the signal.
  int waitExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  framework::testing::SeenWindow waitForWindow() const {
    framework::testing::SeenWindow seen;
    eventually([&] { return (seen = framework::testing::findWindow(pid_)).found; });
    return seen;
  }

  pid_t waitForRuntime() const {
    pid_t runtime = 0;
    eventually([&] {
      runtime = startedRuntime(pid_);
      return runtime != 0;
    });
    return runtime;
  }

 private:
  std::string root_;
  std::string bin_;
  std::string data_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// How the test reaches the runtime the program started: as the page does,
// with its port and token.
struct RuntimeAccess {
  int port = 0;
  std::string token;

  rt::RawResponse call(const std::string& method, const std::string& path,
                       const std::string& body = "") const {
    return rt::exchange(port, rt::request(method, path, "Authorization: Bearer " + token + "\r\n",
                                          body, method != "GET"));
  }
  // The model field of the first conversation whose model starts with `prefix`.
  std::string reported(const std::string& prefix) const {
    const rt::RawResponse r = call("GET", "/v1/chats");
    if (r.status != 200) return "";
    const nlohmann::json chats = nlohmann::json::parse(r.body)["chats"];
    for (const auto& chat : chats) {
      const std::string model = chat.value("model", "");
      if (model.rfind(prefix, 0) == 0) return model.substr(prefix.size());
    }
    return "";
  }
};

RuntimeAccess accessOf(pid_t runtime) {
  const std::vector<std::string> args =
      nulSeparated("/proc/" + std::to_string(runtime) + "/cmdline");
  RuntimeAccess access;
  if (args.size() == 3) access.port = std::atoi(args[2].substr(args[2].find(':') + 1).c_str());
  access.token = environmentOf(runtime)["KESTO_TOKEN"];
  return access;
}

// The tiny model, padded to the catalogue file's size, counts as installed.
void installTinyModel(const std::string& home) {
  const models::Model* entry = nullptr;
  for (const auto& m : models::catalog()) {
    if (m.ID == kModel) entry = &m;
  }
  ASSERT_NE(entry, nullptr);
  fs::create_directories(home + "/models");
  const std::string model = home + "/models/" + entry->Filename;
  ASSERT_EQ(std::system(("'" + testBin("kesto-tiny-gguf") + "' '" + model + "'").c_str()), 0);
  fs::resize_file(model, static_cast<uintmax_t>(entry->Size));
}

TEST(Program, StartsTheRuntimeAndClosingTheWindowEndsRuntimeEngineAndProgram) {
  if (enginePath().empty() || !fs::exists(testBin("kesto-tiny-gguf"))) {
    GTEST_SKIP() << "no built llama-server";
  }
  Installation app({});
  installTinyModel(app.home());
  app.start();
  const framework::testing::SeenWindow window = app.waitForWindow();
  ASSERT_TRUE(window.found) << app.err();
  EXPECT_EQ(window.title, "Kesto · 放心问，只在本机答");

  const pid_t runtime = app.waitForRuntime();
  ASSERT_NE(runtime, 0) << app.err();
  const std::vector<std::string> args =
      nulSeparated("/proc/" + std::to_string(runtime) + "/cmdline");
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[1], "--listen");
  EXPECT_TRUE(args[2].starts_with("127.0.0.1:")) << args[2];
  std::map<std::string, std::string> env = environmentOf(runtime);
  EXPECT_EQ(env["KESTO_HOME"], app.home());
  EXPECT_EQ(env["KESTO_LLAMA_SERVER"], app.bin() + "/engine/llama-server");
  const std::string& token = env["KESTO_TOKEN"];
  ASSERT_EQ(token.size(), 67u);
  EXPECT_TRUE(token.starts_with("ks_"));
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 3), std::string::npos) << token;

  // The runtime serves the token and runs the engine for an answer.
  const RuntimeAccess access = accessOf(runtime);
  ASSERT_TRUE(eventually([&] { return access.call("GET", "/v1/health").status == 200; }));
  const RuntimeAccess wrong{access.port, "ks_wrong"};
  EXPECT_EQ(wrong.call("GET", "/v1/health").status, 401);
  const rt::RawResponse created =
      access.call("POST", "/v1/chats", std::string("{\"model\":\"") + kModel + "\"}");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = nlohmann::json::parse(created.body)["id"];
  // The engine runs once the answer is being generated; the window closes
  // while it still streams.
  rt::RawClient answer(access.port);
  answer.send(rt::request(
      "POST", "/v1/chats/" + id + "/messages", "Authorization: Bearer " + access.token + "\r\n",
      std::string("{\"content\":\"你好\",\"model\":\"") + kModel + "\"}", true));
  const std::string streamed = answer.readUntil("\"generating\"", 120s);
  std::vector<pid_t> engines;
  ASSERT_TRUE(eventually([&] {
    return (engines = childrenNamed(runtime, "llama-server")).size() == 1;
  })) << streamed;

  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0) << app.err();
  // Killed on the window's destruction, before the program ended; the
  // engine follows its parent by the parent-death signal.
  EXPECT_TRUE(eventually([&] { return !alive(runtime); }));
  EXPECT_TRUE(eventually([&] { return !alive(engines[0]); }));
  // The runtime logs on its standard error, which comes out prefixed on the program's.
  EXPECT_NE(app.err().find("[kesto-runtime] "), std::string::npos) << app.err();
}

TEST(Program, PageGetsOneConnectionAndOtherNamesAreNotCommands) {
  Installation app({.program = testsDir() + "/kesto-probe-page"});
  app.start();
  const pid_t runtime = app.waitForRuntime();
  ASSERT_NE(runtime, 0) << app.err();
  const RuntimeAccess access = accessOf(runtime);
  std::string text;
  ASSERT_TRUE(eventually([&] { return !(text = access.reported("probe:")).empty(); }))
      << app.out() << app.err();
  const nlohmann::json report = nlohmann::json::parse(text);
  EXPECT_EQ(report["connection"]["base_url"], "http://127.0.0.1:" + std::to_string(access.port));
  EXPECT_EQ(report["connection"]["token"], access.token);
  EXPECT_EQ(report["same"], true);
  EXPECT_EQ(report["keys"], nlohmann::json::array({"base_url", "token"}));
  EXPECT_EQ(report["refusals"], nlohmann::json::array({"Command Runtime_connection not found",
                                                       "Command runtime_connection  not found",
                                                       "Command RUNTIME_CONNECTION not found"}));
  EXPECT_EQ(report["health"], "ready");

  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0);
  EXPECT_TRUE(eventually([&] { return !alive(runtime); }));
}

TEST(Program, FailedStartsSayWhyAndLeaveNoRuntime) {
  struct Case {
    std::string label;
    bool withRuntime;
    std::function<void(Installation&, std::map<std::string, std::string>&)> prepare;
    int code;
    std::string error;
  };
  const Case cases[] = {
      {"no runtime beside the program",
       false,
       {},
       1,
       "Failed to setup app: start runtime failed: "},
      {"data folder under a file", true,
       [](Installation& app, std::map<std::string, std::string>& env) {
         std::ofstream(app.root() + "/file") << "x";
         env["XDG_DATA_HOME"] = app.root() + "/file";
       },
       1, "Failed to setup app: create app data failed: "},
      {"no display", true,
       [](Installation&, std::map<std::string, std::string>& env) {
         env.erase("DISPLAY");
         env.erase("WAYLAND_DISPLAY");
       },
       1, "kesto: cannot open a display"},
  };
  for (const Case& c : cases) {
    Installation app({.withRuntime = c.withRuntime, .withEngine = false});
    app.start([&](std::map<std::string, std::string>& env) {
      if (c.prepare) c.prepare(app, env);
    });
    EXPECT_EQ(app.waitExit(), c.code) << c.label;
    const std::string err = app.err();
    EXPECT_TRUE(err.starts_with(c.error)) << c.label << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.label << ": " << err;
    EXPECT_TRUE(childrenNamed(app.pid(), "kesto-runtime").empty()) << c.label;
  }
}

TEST(Program, RuntimeThatEndsByItselfIsReportedAndTheProgramRunsOn) {
  Installation app({.withEngine = false});
  // The runtime cannot open its chat store and ends with code 1.
  fs::create_directories(app.home() + "/chats.json");
  app.start();
  std::string out;
  ASSERT_TRUE(eventually([&] {
    return (out = app.out()).find("[kesto-runtime] terminated=") != std::string::npos;
  })) << app.err();
  EXPECT_EQ(out, "[kesto-runtime] terminated=TerminatedPayload { code: Some(1), signal: None }\n");
  const std::string err = app.err();
  EXPECT_TRUE(err.starts_with("[kesto-runtime] ")) << err;
  EXPECT_TRUE(err.ends_with("chats.json: is a directory\n\n")) << err;

  EXPECT_TRUE(app.waitForWindow().found);
  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0);
  // Stopping the ended runtime says nothing more.
  EXPECT_EQ(app.out(), out);
  EXPECT_EQ(app.err(), err);
}

TEST(Program, ARuntimeTurnedAwayForItsDataFolderIsReportedAndTheProgramRunsOn) {
  Installation app({.withEngine = false});
  // Another runtime (a second program, or one started by hand) serves the
  // folder already.
  fs::create_directories(app.home());
  const std::string holderLog = app.root() + "/holder.txt";
  const std::string command = "KESTO_HOME='" + app.home() + "' exec '" + testBin("kesto-runtime") +
                              "' --listen 127.0.0.1:" + std::to_string(common::freeLoopbackPort()) +
                              " 2>'" + holderLog + "'";
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(
      eventually([&] { return slurp(holderLog).find("[runtime] start") != std::string::npos; }));

  app.start();
  std::string out;
  ASSERT_TRUE(eventually([&] {
    return (out = app.out()).find("[kesto-runtime] terminated=") != std::string::npos;
  })) << app.err();
  EXPECT_EQ(out, "[kesto-runtime] terminated=TerminatedPayload { code: Some(3), signal: None }\n");
  EXPECT_NE(app.err().find(" data folder " + app.home() + " is in use by another kesto-runtime"),
            std::string::npos)
      << app.err();
  EXPECT_TRUE(app.waitForWindow().found);
  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0);
  // The holder served on, untouched.
  EXPECT_TRUE(alive(holder));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// A restart through the process plugin kills the runtime first; the new
// instance (the same process, executed anew) runs a new runtime with a new
// token and port.
TEST(Program, RestartKillsTheRuntimeAndTheNewInstanceStartsAnother) {
  Installation app({.program = testsDir() + "/kesto-restart-page", .withEngine = false});
  app.start();
  const pid_t first = app.waitForRuntime();
  ASSERT_NE(first, 0) << app.err();
  const RuntimeAccess before = accessOf(first);

  pid_t second = 0;
  ASSERT_TRUE(eventually([&] { return (second = startedRuntime(app.pid(), first)) != 0; }))
      << app.err();
  EXPECT_FALSE(alive(first));
  const RuntimeAccess after = accessOf(second);
  EXPECT_NE(after.token, before.token);
  EXPECT_NE(after.port, before.port);
  EXPECT_TRUE(eventually([&] { return after.call("GET", "/v1/health").status == 200; }));

  EXPECT_TRUE(app.waitForWindow().found);
  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0) << app.err();
  EXPECT_TRUE(eventually([&] { return !alive(second); }));
}

// The whole road through the real GTK dialog: the page asks, the user types
// a path into the dialog and presses Enter, the page gets the file.
TEST(Program, PickerAnswersWithTheFileTypedIntoTheDialog) {
  Installation app({.program = testsDir() + "/kesto-pick-page", .withEngine = false});
  const std::string picked = app.root() + "/Notes.MD";
  std::ofstream(picked) << "hello picker";
  app.start();
  const pid_t runtime = app.waitForRuntime();
  ASSERT_NE(runtime, 0) << app.err();
  const RuntimeAccess access = accessOf(runtime);

  // The dialog is the program's visible window besides the main one.
  std::string dialog;
  ASSERT_TRUE(eventually([&] {
    std::istringstream ids(
        outputOf("xdotool search --onlyvisible --pid " + std::to_string(app.pid())));
    for (std::string id; ids >> id;) {
      if (outputOf("xdotool getwindowname " + id) != std::string(kMainWindowTitle) + "\n")
        dialog = id;
    }
    return !dialog.empty();
  }));
  // Keys sent while the dialog still builds itself are lost, so the typing
  // is repeated until the page has its answer.
  std::string text;
  for (int attempt = 0; attempt < 10 && text.empty(); ++attempt) {
    ASSERT_EQ(
        std::system(("xdotool windowfocus --sync " + dialog +
                     " key ctrl+l ctrl+a type --delay 20 '" + picked + "'; xdotool key Return")
                        .c_str()),
        0);
    for (int i = 0; i < 100 && (text = access.reported("pick:")).empty(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_FALSE(text.empty()) << app.err();
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json::parse(R"({"value":{"name":"Notes.MD","media_type":"text/plain",)"
                                  R"("size":12,"data":"aGVsbG8gcGlja2Vy"}})"));
  // The answer's keys come in the record's order.
  EXPECT_TRUE(text.starts_with(R"({"value":{"name":"Notes.MD","media_type")")) << text;

  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0);
}

// What the update test's page reported, through whichever runtime of the
// program runs now.
std::vector<std::string> roadReports(pid_t program) {
  std::vector<std::string> out;
  for (const pid_t runtime : childrenNamed(program, "kesto-runtime")) {
    const rt::RawResponse r = accessOf(runtime).call("GET", "/v1/chats");
    if (r.status != 200) continue;
    const nlohmann::json chats = nlohmann::json::parse(r.body)["chats"];
    for (const auto& chat : chats) {
      const std::string model = chat.value("model", "");
      if (model.starts_with("road:")) out.push_back(model.substr(5));
    }
  }
  return out;
}

// The whole update road as a user takes it: the program offers the update of
// the test's HTTPS service, the user presses "更新并重启", the package is
// downloaded, verified and put in place of the install folder, the program
// restarts into the new version, whose settings page shows that version, and
// the old version that waited beside it is removed.
TEST(Program, InstallsAnUpdateAndRestartsIntoTheNewVersion) {
  namespace ft = framework::testing;
  ft::UpdateWorkspace rig;
  ASSERT_TRUE(rig.server.running()) << rig.server.error();

  // The new version's package: the same folder, with the new program.
  const std::string archive = rig.server.dir() + "/kesto-0.1.2-linux-x86_64.tar.gz";
  const std::string newProgram = slurp(testsDir() + "/kesto-update-to");
  ft::makePackage(archive, "kesto",
                  {{"kesto", newProgram},
                   {"kesto-runtime", slurp(testBin("kesto-runtime"))},
                   {"kesto-pdf-text", slurp(testBin("kesto-pdf-text"))}});
  const std::string signature =
      ft::sign(rig.key, archive,
               "timestamp:1\tfile:kesto-0.1.2-linux-x86_64.tar.gz\tversion:0.1.2"
               "\ttarget:linux\tarch:x86_64");
  rig.server.setRoutes(
      {{"/updates",
        {{"json",
          {{"version", "0.1.2"},
           {"notes", "faster"},
           {"pub_date", "2026-12-16T00:00:00Z"},
           {"url", rig.server.url("/kesto-0.1.2-linux-x86_64.tar.gz")},
           {"signature", ft::base64(signature)}}}}},
       {"/kesto-0.1.2-linux-x86_64.tar.gz", {{"file", "kesto-0.1.2-linux-x86_64.tar.gz"}}}});

  Installation app({.program = testsDir() + "/kesto-update-from", .withEngine = false});
  app.start([&](std::map<std::string, std::string>& env) {
    env["KESTO_TEST_UPDATER_ENDPOINT"] =
        rig.server.url("/updates?target={{target}}-{{arch}}&current_version={{current_version}}");
    env["KESTO_TEST_UPDATER_PUBKEY"] = rig.key.pubkey();
    env["SSL_CERT_FILE"] = rig.server.caFile();
  });
  const pid_t first = app.waitForRuntime();
  ASSERT_NE(first, 0) << app.err();

  const auto reports = [&] { return roadReports(app.pid()); };
  const auto reported = [&](const std::string& text) {
    const std::vector<std::string> seen = reports();
    return std::find(seen.begin(), seen.end(), text) != seen.end();
  };
  ASSERT_TRUE(eventually([&] { return reported("v0.1.1"); })) << app.err();
  ASSERT_TRUE(eventually([&] { return reported("v0.1.2"); }))
      << ::testing::PrintToString(reports()) << app.err();

  // The install folder holds the new version; the same process runs it.
  EXPECT_TRUE(slurp(app.bin() + "/kesto") == newProgram);
  EXPECT_TRUE(alive(app.pid()));
  EXPECT_FALSE(alive(first));
  const std::vector<std::string> requests = rig.server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "GET /updates?target=linux-x86_64&current_version=0.1.1");
  EXPECT_EQ(requests[1], "GET /kesto-0.1.2-linux-x86_64.tar.gz");
  // The new version checked too, with its own version, and was offered nothing newer.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> r = rig.server.requests();
    return std::find(r.begin(), r.end(),
                     "GET /updates?target=linux-x86_64&current_version=0.1.2") != r.end();
  }));
  // The old version, kept beside the new one until it started, is gone.
  for (const auto& e : fs::directory_iterator(app.root())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".bin.update-")) << e.path();
  }
  for (const std::string& r : reports()) EXPECT_FALSE(r.starts_with("error:")) << r;

  ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
  EXPECT_EQ(app.waitExit(), 0) << app.err();
}

// An update the updater refuses, as the user meets it: the prompt shows the
// failure as its one line, and the installed program is as it was.
TEST(Program, ARefusedUpdateShowsItsFailureInThePromptAndChangesNothing) {
  namespace ft = framework::testing;
  ft::UpdateWorkspace rig;
  ASSERT_TRUE(rig.server.running()) << rig.server.error();
  const std::string name = "kesto-0.1.2-linux-x86_64.tar.gz";
  const std::string archive = rig.server.dir() + "/" + name;

  struct Case {
    const char* label;
    const char* signedFor;
    nlohmann::json package;
    const char* error;
    std::vector<ft::PackageMember> members{};  // none: a package the updater would install
  };
  const Case cases[] = {
      {"announced larger than any update",
       "target:linux\tarch:x86_64",
       {{"endless", true}, {"statedLength", 10ull << 30}},
       "the update package is 10737418240 bytes, more than the 67108864 an update may be"},
      {"signed for another processor",
       "target:linux\tarch:aarch64",
       {{"file", name}},
       "the update package is signed for another architecture than x86_64 (aarch64)"},
      {"holding a device node",
       "target:linux\tarch:x86_64",
       {{"file", name}},
       "the update package holds a character device (kesto/null)",
       {{.name = "kesto/", .type = '5'},
        {.name = "kesto/kesto", .content = "#!/bin/sh\n"},
        {.name = "kesto/null", .type = '3', .mode = 0666}}},
  };
  for (const Case& c : cases) {
    if (c.members.empty()) {
      ft::makePackage(archive, "kesto", {{"kesto", "#!/bin/sh\n"}, {"VERSION", "0.1.2"}});
    } else {
      ft::makeArchive(archive, c.members);
    }
    const std::string signature =
        ft::sign(rig.key, archive, "timestamp:1\tfile:" + name + "\tversion:0.1.2\t" + c.signedFor);
    rig.server.setRoutes({{"/updates",
                           {{"json",
                             {{"version", "0.1.2"},
                              {"url", rig.server.url("/" + name)},
                              {"signature", ft::base64(signature)}}}}},
                          {"/" + name, c.package}});
    Installation app({.program = testsDir() + "/kesto-update-from", .withEngine = false});
    app.start([&](std::map<std::string, std::string>& env) {
      env["KESTO_TEST_UPDATER_ENDPOINT"] = rig.server.url("/updates");
      env["KESTO_TEST_UPDATER_PUBKEY"] = rig.key.pubkey();
      env["SSL_CERT_FILE"] = rig.server.caFile();
    });
    ASSERT_NE(app.waitForRuntime(), 0) << c.label << app.err();
    EXPECT_TRUE(eventually([&] {
      for (const std::string& r : roadReports(app.pid())) {
        if (r.starts_with("error:更新失败：") && r.find(c.error) != std::string::npos) return true;
      }
      return false;
    })) << c.label
        << ": " << ::testing::PrintToString(roadReports(app.pid()));
    EXPECT_TRUE(slurp(app.bin() + "/kesto") == slurp(testsDir() + "/kesto-update-from")) << c.label;
    for (const auto& e : fs::directory_iterator(app.root())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".bin.update-")) << e.path();
    }
    ASSERT_TRUE(framework::testing::closeWindow(app.pid()));
    EXPECT_EQ(app.waitExit(), 0) << c.label << app.err();
  }
}

}  // namespace
}  // namespace kesto::desktop
