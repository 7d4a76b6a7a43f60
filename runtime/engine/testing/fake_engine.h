// Test helpers around the scripted fake llama-server: a scratch folder, the
// fake's controls and what it recorded.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "engine/manager.h"

namespace kesto::engine::testing {

inline std::string testBin(const std::string& name) {
  const char* dir = std::getenv("KESTO_TEST_BIN");
  return common::joinPath(dir != nullptr ? dir : ".", name);
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> splitOn(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// True once `pid` has ended (a zombie counts as ended: it runs no more).
inline bool processEnded(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = all.rfind(')');
  return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'Z';
}

// Waits (bounded, for slow machines) until `pid` has ended.
inline bool waitEnded(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (processEnded(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class FakeEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* name : {"FAKE_ENGINE_EXIT", "FAKE_ENGINE_LOADING", "FAKE_ENGINE_STATUS",
                             "FAKE_ENGINE_SCRIPT", "FAKE_ENGINE_REQUEST"}) {
      ::unsetenv(name);
    }
    ::setenv("FAKE_ENGINE_ARGS", path("args").c_str(), 1);
    ::setenv("FAKE_ENGINE_ENV", path("env").c_str(), 1);
    ::setenv("FAKE_ENGINE_CONNECTIONS", path("connections").c_str(), 1);
  }
  void TearDown() override {
    manager_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }

  std::string path(const std::string& name) const { return common::joinPath(dir_, name); }
  std::string logDir() const { return path("logs"); }

  static ManagerOptions quick() {
    ManagerOptions o;
    o.loadTimeout = std::chrono::seconds(20);
    o.healthInterval = std::chrono::milliseconds(10);
    o.healthTimeout = std::chrono::milliseconds(2000);
    return o;
  }

  Manager& manager(ManagerOptions options = quick()) {
    if (!manager_) {
      manager_ = std::make_unique<Manager>(testBin("kesto-fake-llama-server"), logDir(), spawner_,
                                           options);
    }
    return *manager_;
  }

  // One entry per start of the fake: its arguments after the program name.
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : splitOn(slurp(path("args")), '\n')) {
      std::vector<std::string> fields = splitOn(line, '\t');
      fields.erase(fields.begin());
      out.push_back(fields);
    }
    return out;
  }
  // The process id of each start, waiting (bounded) for `count` starts to
  // have been recorded: a fake that was just started may not have written yet.
  std::vector<pid_t> pids(size_t count = 0) const {
    for (int i = 0; i < 1000 && splitOn(slurp(path("args")), '\n').size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<pid_t> out;
    for (const std::string& line : splitOn(slurp(path("args")), '\n')) {
      out.push_back(static_cast<pid_t>(std::stol(line)));
    }
    return out;
  }

  // How many connections the fakes have accepted so far.
  size_t connections() const { return splitOn(slurp(path("connections")), '\n').size(); }

  void script(const std::string& body) {
    std::ofstream(path("script"), std::ios::binary | std::ios::trunc) << body;
    ::setenv("FAKE_ENGINE_SCRIPT", path("script").c_str(), 1);
  }

  base::Spawner spawner_;
  std::string dir_;
  std::unique_ptr<Manager> manager_;
};

}  // namespace kesto::engine::testing
