// Requests that meet in one conversation: a refused request leaves the
// running answer alone, a newer answer takes over only once it starts, a
// stop ends what is still being prepared without leaving a question that
// can never be answered, and a delete leaves no attachment folder behind.
// The races run many rounds over real requests against a scripted engine.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "common/base64.h"
#include "server/answer_stream.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

constexpr const char* kTextModel = "qwen3-1.7b-q4";  // no image support

// A PDF helper that takes `seconds` before it prints its text.
std::string slowHelper(const std::string& dir, const std::string& seconds) {
  const std::string path = dir + "/slow-helper-" + seconds;
  std::ofstream(path) << "#!/bin/sh\nsleep " << seconds << "\necho 文档内容\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

// A PDF helper that waits until the file `gate` exists.
std::string gatedHelper(const std::string& dir, const std::string& gate) {
  const std::string path = dir + "/gated-helper";
  std::ofstream(path) << "#!/bin/sh\nwhile [ ! -e " << gate << " ]; do sleep 0.01; done\n"
                      << "echo 文档内容\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

std::string scratchDir() {
  char tmpl[] = "/tmp/kesto-races-XXXXXX";
  return mkdtemp(tmpl);
}

class AnswerRaceTest : public ::testing::Test {
 protected:
  ~AnswerRaceTest() override { std::filesystem::remove_all(scratch_); }

  // An app whose PDF helper is `helper` (empty: the build's own).
  void start(const std::string& helper = "") {
    TestApp::Config config;
    config.pdfHelper = helper;
    config.answerSeams.chat =
        [this](std::stop_token stop, const engine::LoadParams&, const std::vector<engine::Message>&,
               const engine::DeltaFn& onDelta) { return engine_(stop, onDelta); };
    app_ = std::make_unique<TestApp>(config);
    app_->installModel(kTextModel);
  }

  http::testing::RawResponse call(const std::string& method, const std::string& path,
                                  const std::string& body = "") {
    return app_->call(method, path, "", body);
  }
  std::string newChat() {
    auto r = call("POST", "/v1/chats", std::string("{\"model\":\"") + kTextModel + "\"}");
    EXPECT_EQ(r.status, 201) << r.body;
    return base::json::parseFirst(r.body).value()["id"].get<std::string>();
  }
  base::json::Value messages(const std::string& id) {
    return base::json::parseFirst(call("GET", "/v1/chats/" + id).body).value()["messages"];
  }
  static std::string sendBody(const std::string& text, const std::string& attachments = "") {
    return "{\"content\":\"" + text + "\",\"model\":\"" + kTextModel + "\"" +
           (attachments.empty() ? "" : ",\"attachments\":[" + attachments + "]") + "}";
  }
  static std::string regenerateBody() { return std::string("{\"model\":\"") + kTextModel + "\"}"; }
  static std::string upload(const std::string& name, const std::string& media,
                            const std::string& bytes) {
    return "{\"name\":\"" + name + "\",\"media_type\":\"" + media + "\",\"data\":\"" +
           common::base64Encode(bytes) + "\"}";
  }
  std::string send(const std::string& id, const std::string& body) {
    return call("POST", "/v1/chats/" + id + "/messages", body).body;
  }
  bool folderExists(const std::string& id) const {
    return std::filesystem::exists(app_->home() + "/attachments/" + id);
  }

  const std::string scratch_ = scratchDir();
  std::function<common::Status(std::stop_token, const engine::DeltaFn&)> engine_ =
      [](std::stop_token, const engine::DeltaFn& onDelta) { return onDelta("好", ""); };
  // After the engine it calls: it goes first.
  std::unique_ptr<TestApp> app_;
};

// An engine whose first answer writes one piece and then waits for `release`
// or its stop; every later answer is one piece.
struct HeldAnswer {
  std::latch streaming{1};
  std::atomic<bool> release{false};
  std::atomic<bool> stopped{false};
  std::atomic<int> calls{0};

  common::Status operator()(std::stop_token stop, const engine::DeltaFn& onDelta) {
    if (calls++ > 0) return onDelta("新", "");
    (void)onDelta("一", "");
    streaming.count_down();
    while (!release && !stop.stop_requested()) std::this_thread::sleep_for(2ms);
    if (stop.stop_requested()) {
      stopped = true;
      return common::Cancelled();
    }
    return onDelta("二", "");
  }
};

TEST_F(AnswerRaceTest, ARefusedRequestLeavesTheRunningAnswerAlone) {
  start();
  HeldAnswer held;
  engine_ = [&](std::stop_token stop, const engine::DeltaFn& onDelta) {
    return held(stop, onDelta);
  };
  const std::string id = newChat();
  auto first = std::async(std::launch::async, [&] { return send(id, sendBody("问")); });
  held.streaming.wait();
  const std::string doc = upload("a.txt", "text/plain", "文字");
  struct Case {
    std::string name, path, body, want;
  } cases[] = {
      {"image for a text model", "/messages", sendBody("看", upload("a.png", "image/png", "PNG")),
       "{\"error\":\"当前模型不支持图片\"}\n"},
      {"image after a stored document", "/messages",
       sendBody("看", doc + "," + upload("a.png", "image/png", "PNG")),
       "{\"error\":\"当前模型不支持图片\"}\n"},
      {"bad base64", "/messages",
       sendBody("看", doc + ",{\"name\":\"b.txt\",\"media_type\":\"text/plain\",\"data\":\"%%\"}"),
       "{\"error\":\"附件数据无效\"}\n"},
      {"a document without text", "/messages", sendBody("看", upload("c.txt", "text/plain", " ")),
       "{\"error\":\"没有提取到可读文字；扫描版 PDF 请转换为图片后上传\"}\n"},
      {"regenerate with a missing model", "/regenerate", "{\"model\":\"nope\"}",
       "{\"error\":\"模型尚未安装\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", "/v1/chats/" + id + c.path, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.want);
    EXPECT_FALSE(held.stopped);
  }
  held.release = true;
  const std::string body = first.get();
  EXPECT_NE(body.find("\"type\":\"done\""), std::string::npos) << body;
  const auto stored = messages(id);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["content"], "一二");
}

TEST_F(AnswerRaceTest, ANewerAnswerTakesOverOnlyOnceItStarts) {
  const std::string gate = scratch_ + "/gate";
  start(gatedHelper(scratch_, gate));
  HeldAnswer held;
  engine_ = [&](std::stop_token stop, const engine::DeltaFn& onDelta) {
    return held(stop, onDelta);
  };
  const std::string id = newChat();
  auto first = std::async(std::launch::async, [&] { return send(id, sendBody("一问")); });
  held.streaming.wait();
  // The second question's document is read while the first answer goes on.
  auto second = std::async(std::launch::async, [&] {
    return send(id, sendBody("二问", upload("a.pdf", "application/pdf", "%PDF")));
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(held.stopped);
  { std::ofstream open(gate); }
  const std::string secondBody = second.get();
  EXPECT_NE(secondBody.find("\"type\":\"done\""), std::string::npos) << secondBody;
  const std::string firstBody = first.get();
  EXPECT_TRUE(held.stopped);
  EXPECT_EQ(firstBody.find("\"type\":\"error\""), std::string::npos) << firstBody;
  const auto stored = messages(id);
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[1]["content"], "一");
  EXPECT_EQ(stored[2]["content"], "二问");
  EXPECT_EQ(stored[3]["content"], "新");
}

TEST_F(AnswerRaceTest, TwoRegeneratesAtOnceAlwaysLeaveAReply) {
  start();
  engine_ = [](std::stop_token, const engine::DeltaFn& onDelta) {
    std::this_thread::sleep_for(1ms);
    return onDelta("好", "");
  };
  const std::string id = newChat();
  ASSERT_NE(send(id, sendBody("问")).find("\"type\":\"done\""), std::string::npos);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::latch go(2);
    auto regenerate = [&] {
      go.arrive_and_wait();
      return call("POST", "/v1/chats/" + id + "/regenerate", regenerateBody());
    };
    auto a = std::async(std::launch::async, regenerate);
    auto b = std::async(std::launch::async, regenerate);
    for (const auto& r : {a.get(), b.get()}) {
      // Either an answer, or the refusal of a conversation whose reply the
      // other one has just taken; never an internal text.
      if (r.status != 200) {
        EXPECT_EQ(r.body, "{\"error\":\"当前没有可重新生成的回复\"}\n");
      }
      EXPECT_EQ(r.body.find("context canceled"), std::string::npos) << r.body;
    }
    const auto stored = messages(id);
    ASSERT_EQ(stored.size(), 2u);
    ASSERT_EQ(stored[1]["role"], "assistant");
  }
}

TEST_F(AnswerRaceTest, AStopWhilePreparingLeavesTheConversationAnswerable) {
  start(slowHelper(scratch_, "0.03"));
  // An answer that takes a while, so that some stops land while it runs.
  engine_ = [](std::stop_token stop, const engine::DeltaFn& onDelta) {
    for (int i = 0; i < 10 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
    if (stop.stop_requested()) return common::Status(common::Cancelled());
    return onDelta("好", "");
  };
  const std::string id = newChat();
  const std::string body = sendBody("问", upload("a.pdf", "application/pdf", "%PDF"));
  size_t count = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto answer = std::async(std::launch::async,
                             [&] { return call("POST", "/v1/chats/" + id + "/messages", body); });
    // From inside the document's extraction to past the answer's end.
    std::this_thread::sleep_for(std::chrono::microseconds(1500 * round));
    (void)call("POST", "/v1/chats/" + id + "/stop");
    const auto r = answer.get();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("\"type\":\"error\""), std::string::npos) << r.body;
    // The send either left nothing or a question with its reply, which a
    // regenerate can replace.
    const auto stored = messages(id);
    ASSERT_TRUE(stored.size() == count || stored.size() == count + 2) << stored.size();
    count = stored.size();
    if (count > 0) {
      ASSERT_EQ(stored[count - 1]["role"], "assistant");
    }
  }
  auto again = call("POST", "/v1/chats/" + id + "/regenerate", regenerateBody());
  EXPECT_NE(again.body.find("\"type\":\"done\""), std::string::npos) << again.body;
}

TEST_F(AnswerRaceTest, ADeleteDuringASendLeavesNoAttachmentFolder) {
  start(slowHelper(scratch_, "0.005"));
  std::string six;
  for (int i = 0; i < 6; ++i) {
    six += (i ? "," : "") + upload("p" + std::to_string(i) + ".pdf", "application/pdf", "%PDF");
  }
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string id = newChat();
    auto sent = std::async(std::launch::async, [&] { return send(id, sendBody("看", six)); });
    std::this_thread::sleep_for(std::chrono::microseconds(2000 * (round % 25)));
    EXPECT_EQ(call("DELETE", "/v1/chats/" + id).status, 200);
    (void)sent.get();
    EXPECT_FALSE(folderExists(id));
  }
}

}  // namespace
}  // namespace kesto::server
