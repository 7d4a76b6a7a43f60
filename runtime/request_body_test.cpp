// What reading a request body costs the built runtime: the peak of its
// resident memory while it reads hostile and honest bodies near the send
// route's 60 MiB limit, and what it reserves for bodies that never come,
// taken from the kernel's own count; and, by the same count, what answering
// the list of a big store costs beyond the store it holds already.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/local_port.h"
#include "http/testing/raw_client.h"

extern char** environ;

namespace {

using kesto::http::testing::exchange;
using kesto::http::testing::request;

std::string runtimeBinary() {
  const char* dir = std::getenv("KESTO_TEST_BIN");
  return std::string(dir != nullptr ? dir : "build/bin") + "/kesto-runtime";
}

// The runtime on a fresh data folder, holding `chatsJson` as its store when
// given, without an engine to start.
class Runtime {
 public:
  explicit Runtime(std::string_view chatsJson = {}) : port_(common::freeLoopbackPort()) {
    char tmpl[] = "/tmp/kesto-body-XXXXXX";
    home_ = mkdtemp(tmpl);
    if (!chatsJson.empty()) std::ofstream(home_ + "/chats.json", std::ios::binary) << chatsJson;
    std::vector<std::string> argv{runtimeBinary(), "--listen", "127.0.0.1:" + std::to_string(port_),
                                  "--llama-server=/bin/true"};
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "KESTO_HOME=" + home_};
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Runtime() {
    // Never a pid of 0 or below: kill would signal a whole group, or everyone.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(home_);
  }

  bool started() const { return pid_ > 0; }
  int port() const { return port_; }

  // The peak resident size in KiB since the last reset.
  long peakKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  // The process's private writable memory in KiB: what it has reserved,
  // touched or not.
  long dataKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmData:", 0) == 0) return std::stol(line.substr(7));
    }
    return -1;
  }
  // The CPU time the process has used, user and system, in seconds.
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which ends with the last ')'.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Starts the peak anew from the present resident size.
  void resetPeak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  int port_;
  std::string home_;
  pid_t pid_ = -1;
};

// `head`, then items made by `item(i)` joined by commas until the body
// reaches `size` bytes, then `tail`.
std::string body(std::string_view head, size_t size, const std::function<std::string(size_t)>& item,
                 std::string_view tail) {
  std::string out(head);
  out.reserve(size + 64);
  for (size_t i = 0; out.size() + tail.size() < size; ++i) {
    if (i > 0) out += ',';
    out += item(i);
  }
  out += tail;
  return out;
}

constexpr size_t kNearLimit = size_t{58} * 1024 * 1024;

// The same bytes framed as chunks of 64 KiB.
std::string chunked(std::string_view body) {
  constexpr size_t kChunk = size_t{64} * 1024;
  std::string out;
  out.reserve(body.size() + body.size() / kChunk * 8 + 16);
  for (size_t at = 0; at < body.size(); at += kChunk) {
    const std::string_view piece = body.substr(at, kChunk);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size;
    out += piece;
    out += "\r\n";
  }
  out += "0\r\n\r\n";
  return out;
}

TEST(RequestBody, ReadingCostsAboutTheBodyWhateverItsShape) {
  const std::string base64Data(kNearLimit - 200, 'A');
  const std::string upload =
      R"({"content":"x","attachments":[{"name":"a.txt","media_type":"text/plain","data":")" +
      base64Data + "\"}]}";
  const std::string invalidUTF8(kNearLimit - 64, '\xff');
  std::string loneSurrogates;
  loneSurrogates.reserve(kNearLimit);
  while (loneSurrogates.size() + 64 < kNearLimit) loneSurrogates += "\\ud800";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string error;
    bool chunked = false;
    int copies = 1;  // sent at once, each on a connection of its own
    // What reading may cost, in bodies: the body, or the text of a field
    // that holds most of it, which for invalid bytes is three times as long
    // once each reads as U+FFFD: the body need not stay while that text is
    // made. A value nobody reads is checked and never kept.
    long times = 2;
  } cases[] = {
      {"a flat list of numbers as the attachments",
       body(R"({"content":"x","attachments":[)", kNearLimit, [](size_t) { return "0"; }, "]}"), 400,
       "请求格式错误或附件总大小超出限制"},
      {"a flat list of numbers under a key nobody reads",
       body(R"({"padding":[)", kNearLimit, [](size_t) { return "0"; }, "]}"), 400, "问题不能为空"},
      {"short texts and empty lists under a key nobody reads",
       body(R"({"padding":[)", kNearLimit, [](size_t i) { return i % 2 ? "\"\"" : "[]"; }, "]}"),
       400, "问题不能为空"},
      {"nothing but brackets under a key nobody reads",
       body(R"({"padding":[)", kNearLimit, [](size_t) { return "[]"; }, "]}"), 400, "问题不能为空"},
      {"millions of empty uploads",
       body(R"({"content":"x","attachments":[)", kNearLimit, [](size_t) { return "{}"; }, "]}"),
       400, "一次最多发送 6 个附件"},
      {"one upload as large as the body", upload, 404, "会话不存在"},
      {"one upload as large as the body, in chunks", upload, 404, "会话不存在", true},
      {"a text of invalid UTF-8 under a key nobody reads", R"({"padding":")" + invalidUTF8 + "\"}",
       400, "问题不能为空"},
      {"four of those at once", R"({"padding":")" + invalidUTF8 + "\"}", 400, "问题不能为空", false,
       4},
      {"a key of invalid UTF-8", "{\"" + invalidUTF8 + "\":1}", 400, "问题不能为空"},
      {"one number as long as the body under a key nobody reads",
       R"({"padding":)" + std::string(kNearLimit - 64, '7') + "}", 400,
       "请求格式错误或附件总大小超出限制"},
      {"lone surrogate escapes under a key nobody reads",
       R"({"padding":")" + loneSurrogates + "\"}", 400, "问题不能为空"},
      {"lone surrogate escapes as the text", R"({"content":")" + loneSurrogates + "\"}", 404,
       "会话不存在"},
      {"invalid UTF-8 as the text", R"({"content":")" + invalidUTF8 + "\"}", 404, "会话不存在",
       false, 1, 3},
      {"invalid UTF-8 as the text, in chunks", R"({"content":")" + invalidUTF8 + "\"}", 404,
       "会话不存在", true, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A runtime of its own: memory that an earlier body left resident would
    // hide part of this one's cost.
    Runtime runtime;
    ASSERT_TRUE(runtime.started()) << runtimeBinary();
    ASSERT_EQ(exchange(runtime.port(), request("GET", "/v1/health")).status, 200);
    const std::string sent =
        c.chunked ? request("POST", "/v1/chats/none/messages",
                            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
                        chunked(c.body)
                  : request("POST", "/v1/chats/none/messages", "Content-Type: application/json\r\n",
                            c.body);
    runtime.resetPeak();
    const long before = runtime.peakKiB();
    const double cpuBefore = runtime.cpuSeconds();
    std::vector<std::thread> clients;
    std::vector<kesto::http::testing::RawResponse> answers(static_cast<size_t>(c.copies));
    for (auto& answer : answers) {
      clients.emplace_back([&] { answer = exchange(runtime.port(), sent); });
    }
    for (auto& client : clients) client.join();
    for (const auto& answer : answers) {
      EXPECT_EQ(answer.status, c.status);
      EXPECT_EQ(answer.body, "{\"error\":\"" + c.error + "\"}\n");
    }
    const long grown = runtime.peakKiB() - before;
    const long bodyKiB = static_cast<long>(c.body.size() / 1024) * c.copies;
    // The figures, for the record; only the memory is held to a bound here.
    std::printf("%-58s %5.2f x the body, %5.2f s of CPU\n", c.name.c_str(),
                static_cast<double>(grown) / static_cast<double>(bodyKiB),
                runtime.cpuSeconds() - cpuBefore);
    EXPECT_LE(grown, c.times * bodyKiB + bodyKiB / 8)
        << "the peak grew by " << grown << " KiB for bodies of " << bodyKiB << " KiB";
  }
}

TEST(RequestBody, BodiesThatNeverComeNeitherReserveTheirLengthNorLockOthersOut) {
  constexpr int kHolders = 1100;  // more than the runtime holds at once
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < kHolders + 64) {
    ASSERT_GE(own.rlim_max, rlim_t{kHolders + 64}) << "too few descriptors for this test";
    rlimit raised = own;
    raised.rlim_cur = kHolders + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  }
  Runtime runtime;
  ASSERT_TRUE(runtime.started()) << runtimeBinary();
  ASSERT_EQ(exchange(runtime.port(), request("GET", "/v1/health")).status, 200);
  const long before = runtime.dataKiB();
  // Each announces a whole send body and sends one byte of it.
  const std::string head =
      "POST /v1/chats/none/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: " +
      std::to_string(62914560) + "\r\n\r\n{";
  std::vector<std::unique_ptr<kesto::http::testing::RawClient>> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.push_back(std::make_unique<kesto::http::testing::RawClient>(runtime.port()));
    holders.back()->send(head);
  }
  // Room for a body is made as it comes: the connections held cost their
  // threads, not the lengths they announced.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long perHolder = (runtime.dataKiB() - before) / kHolders;
  EXPECT_LT(perHolder, 62914560 / 1024 / 2) << "KiB reserved per connection";
  // Once they have sent nothing for some seconds they count as idle, and a
  // new client takes the place of one of them.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(exchange(runtime.port(), request("GET", "/v1/health")).status, 200);
  EXPECT_EQ(exchange(runtime.port(), request("GET", "/v1/health")).status, 200);
}

// A store of 40 MB: 200 conversations, each with one answer of 200 KB.
std::string bigStore() {
  const std::string answer(size_t{200} * 1000, 'a');
  std::string out = "{";
  for (int c = 0; c < 200; ++c) {
    char id[32];
    std::snprintf(id, sizeof id, "%024x", c);
    if (c > 0) out += ',';
    out += std::string("\"") + id + "\":{\"id\":\"" + id +
           "\",\"title\":\"t\",\"model\":\"m\",\"created_at\":\"2026-01-01T00:"
           "00:00Z\","
           "\"updated_at\":\"2026-01-01T00:00:00Z\",\"messages\":[{\"id\":\"m" +
           id + "\",\"role\":\"assistant\",\"content\":\"" + answer +
           "\",\"created_at\":\"2026-01-01T00:00:00Z\"}]}";
  }
  return out + "}";
}

TEST(AnswerMemory, TheListOfABigStoreGoesOutWithoutACopyOfItself) {
  Runtime runtime(bigStore());
  ASSERT_TRUE(runtime.started()) << runtimeBinary();
  ASSERT_EQ(exchange(runtime.port(), request("GET", "/v1/health")).status, 200);
  runtime.resetPeak();
  const long before = runtime.peakKiB();
  // Twice: a copy kept from one list for the next would show the second time.
  for (int round = 0; round < 2; ++round) {
    const auto list = exchange(runtime.port(), request("GET", "/v1/chats"));
    ASSERT_EQ(list.status, 200);
    ASSERT_GT(list.body.size(), size_t{40} * 1000 * 1000);
  }
  // The conversations' answer forms are held already; the list sends them
  // as they lie, so what it adds is a small part of its size.
  EXPECT_LT(runtime.peakKiB() - before, 4 * 1024) << "KiB of growth";
}

}  // namespace
