// The built runtime driven over HTTP as the page drives it, with the real
// llama-server answering on tiny random-weight models installed under
// catalogue models' file names. Skipped when KESTO_LLAMA_SERVER is not set.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/local_port.h"
#include "http/testing/raw_client.h"
#include "models/catalog.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kesto::http::testing::RawClient;
using kesto::http::testing::RawResponse;
namespace json = kesto::base::json;

// Its replies end after a few dozen tokens, so an answer runs to its end at once.
constexpr const char* kModel = "qwen3-1.7b-q4";
// Its replies never end on their own, so a stop always lands inside one.
constexpr const char* kEndlessModel = "qwen3-4b-q4";
constexpr const char* kToken = "ks_acceptance";

std::string testBin(const std::string& name) {
  const char* dir = std::getenv("KESTO_TEST_BIN");
  return std::string(dir != nullptr ? dir : "build/bin") + "/" + name;
}

std::string slurp(const std::string& path) {
  auto data = common::readFile(path);
  return data ? *data : "";
}

// Live llama-server processes whose parent is `parent`, with their command lines.
std::vector<std::pair<pid_t, std::string>> engines(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atol(e.path().filename().c_str()));
    if (pid <= 0) continue;
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(llama-server)") == std::string::npos) continue;
    if (stat[close + 2] == 'Z' || std::atol(stat.c_str() + close + 4) != parent) continue;
    std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    out.emplace_back(pid, cmdline);
  }
  return out;
}

bool gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::vector<json::Value> events(const std::string& body) {
  std::vector<json::Value> out;
  size_t start = 0;
  while (start < body.size()) {
    const size_t end = body.find('\n', start);
    out.push_back(json::parseDocument(body.substr(start, end - start)).value());
    start = end + 1;
  }
  return out;
}

class Acceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* engine = std::getenv("KESTO_LLAMA_SERVER");
    if (engine == nullptr || *engine == '\0') GTEST_SKIP() << "KESTO_LLAMA_SERVER is not set";
    char tmpl[] = "/tmp/kesto-acceptance-XXXXXX";
    home_ = mkdtemp(tmpl);
    ASSERT_TRUE(common::makeDirs(home_ + "/models").ok());
    install(kModel, "");
    install(kEndlessModel, "--endless ");
    // The random model ends a reply at random, now and then before its first
    // word: a fixed seed on one thread gives every run the same replies.
    const std::string seeded = home_ + "/llama-server";
    {
      std::ofstream script(seeded);
      script << "#!/bin/sh\nexec '" << engine << "' \"$@\" --threads 1 --no-mmap --seed 7\n";
    }
    std::filesystem::permissions(seeded, std::filesystem::perms::owner_all);

    port_ = common::freeLoopbackPort();
    std::vector<std::string> argv{testBin("kesto-runtime"), "--listen",
                                  "127.0.0.1:" + std::to_string(port_)};
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "KESTO_HOME=" + home_,
                                 std::string("KESTO_TOKEN=") + kToken,
                                 "KESTO_LLAMA_SERVER=" + seeded};
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&runtime_, a[0], nullptr, nullptr, a.data(), e.data()), 0);
    for (int i = 0; i < 500 && call("GET", "/v1/health").status != 200; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // A tiny model, padded to the catalogue file's exact size, counts as installed.
  void install(const std::string& id, const std::string& flags) {
    const kesto::models::Model* entry = nullptr;
    for (const auto& m : kesto::models::catalog()) {
      if (m.ID == id) entry = &m;
    }
    ASSERT_NE(entry, nullptr) << id;
    const std::string model = home_ + "/models/" + entry->Filename;
    ASSERT_EQ(
        std::system(("'" + testBin("kesto-tiny-gguf") + "' " + flags + "'" + model + "'").c_str()),
        0);
    std::filesystem::resize_file(model, static_cast<uintmax_t>(entry->Size));
  }
  void TearDown() override {
    if (runtime_ > 0) {
      kill(runtime_, SIGKILL);
      waitpid(runtime_, nullptr, 0);
    }
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  std::string request(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    return kesto::http::testing::request(method, path,
                                         std::string("Authorization: Bearer ") + kToken + "\r\n",
                                         body, method != "GET");
  }
  RawResponse call(const std::string& method, const std::string& path,
                   const std::string& body = "") const {
    return kesto::http::testing::exchange(port_, request(method, path, body));
  }
  // Sends and reads the whole answer; the random model may end a reply before
  // it says anything, so ask again until a piece came.
  std::vector<json::Value> answer(const std::string& path, const std::string& body) {
    std::vector<json::Value> got;
    for (int attempt = 0; attempt < 5; ++attempt) {
      got = events(call("POST", path, body).body);
      bool piece = false;
      for (const auto& e : got) piece = piece || e["type"] == "message" || e["type"] == "thinking";
      if (piece) break;
    }
    return got;
  }

  std::string home_;
  int port_ = 0;
  pid_t runtime_ = -1;
};

TEST_F(Acceptance, ConversationWithTheRealEngine) {
  ASSERT_EQ(call("GET", "/v1/health").status, 200);
  ASSERT_EQ(call("PUT", "/v1/settings", "{\"context_length\":8192}").status, 200);
  auto created = call("POST", "/v1/chats", std::string("{\"model\":\"") + kModel + "\"}");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = json::parseFirst(created.body).value()["id"].get<std::string>();
  const std::string chatPath = "/v1/chats/" + id;

  // A message with a document streams to its end and is stored as it came.
  const std::string body =
      std::string("{\"content\":\"总结这个文件\",\"model\":\"") + kModel +
      "\",\"attachments\":[{\"name\":\"notes.txt\",\"media_type\":\"text/plain\","
      "\"data\":\"" +
      common::base64Encode("本地模型的笔记") + "\"}]}";
  auto first = answer(chatPath + "/messages", body);
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0]["type"], "loading");
  EXPECT_EQ(first[1]["type"], "preparing");
  EXPECT_EQ(first[1]["attachment_count"], 1);
  EXPECT_EQ(first[2]["type"], "generating");
  ASSERT_EQ(first.back()["type"], "done") << first.back().dump();
  std::string text, thinking;
  for (const auto& e : first) {
    if (e["type"] == "message") text += e["content"].get<std::string>();
    if (e["type"] == "thinking") thinking += e["content"].get<std::string>();
  }
  auto stored = json::parseFirst(call("GET", chatPath).body).value();
  ASSERT_EQ(stored["messages"].size(), 2u);
  EXPECT_EQ(stored["messages"][0]["attachments"][0]["kind"], "document");
  EXPECT_EQ(stored["messages"][1]["content"], text);
  EXPECT_EQ(stored["messages"][1].value("thinking", ""), thinking);
  EXPECT_EQ(stored["messages"][1]["model"], kModel);
  EXPECT_NE(call("GET", "/v1/health").body.find(std::string("\"active_model\":\"") + kModel),
            std::string::npos);
  auto running = engines(runtime_);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0].second.find("--ctx-size 8192 --jinja --n-gpu-layers 99 --no-webui"),
            std::string::npos)
      << running[0].second;

  // Stop in the middle of an answer: no done or error, the partial text kept.
  // The other model's engine takes over for it.
  bool stopped = false;
  for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
    RawClient client(port_);
    client.send(request("POST", chatPath + "/messages",
                        std::string("{\"content\":\"继续\",\"model\":\"") + kEndlessModel + "\"}"));
    std::string begun;
    // A qwen3 reply is reasoning until it closes its block: any piece will do.
    auto piece = [&] {
      return begun.find("\"type\":\"message\"") != std::string::npos ||
             begun.find("\"type\":\"thinking\"") != std::string::npos;
    };
    while (!piece() && begun.find("0\r\n\r\n") == std::string::npos) {
      const std::string more = client.readSome(60s);
      if (more.empty()) break;
      begun += more;
    }
    if (!piece() || begun.find("0\r\n\r\n") != std::string::npos) {
      continue;
    }
    const std::string stopAnswer = call("POST", chatPath + "/stop").body;
    stopped = stopAnswer == "{\"ok\":true}\n";
    const std::string rest = client.readUntil("0\r\n\r\n", 30s);
    if (!stopped) continue;
    EXPECT_EQ(rest.find("\"type\":\"done\""), std::string::npos) << rest;
    EXPECT_EQ(rest.find("\"type\":\"error\""), std::string::npos) << rest;
  }
  ASSERT_TRUE(stopped);
  stored = json::parseFirst(call("GET", chatPath).body).value();
  const size_t count = stored["messages"].size();
  EXPECT_EQ(stored["messages"][count - 1]["role"], "assistant");
  EXPECT_EQ(stored["messages"][count - 1]["model"], kEndlessModel);

  // Regenerate with the first model and another context size: the engine
  // starts anew with both.
  ASSERT_EQ(call("PUT", "/v1/settings", "{\"context_length\":16384}").status, 200);
  auto again = answer(chatPath + "/regenerate", std::string("{\"model\":\"") + kModel + "\"}");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back()["type"], "done") << again.back().dump();
  EXPECT_EQ(json::parseFirst(call("GET", chatPath).body).value()["messages"].size(), count);
  running = engines(runtime_);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0].second.find("--ctx-size 16384"), std::string::npos) << running[0].second;
  EXPECT_NE(call("GET", "/v1/health").body.find(std::string("\"active_model\":\"") + kModel),
            std::string::npos);

  // A killed runtime leaves no engine behind.
  const pid_t engine = running[0].first;
  kill(runtime_, SIGKILL);
  waitpid(runtime_, nullptr, 0);
  runtime_ = -1;
  EXPECT_TRUE(gone(engine));
}

}  // namespace
