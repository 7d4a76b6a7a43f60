#include "server/answer_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "common/base64.h"
#include "common/files.h"
#include "engine/testing/fake_engine.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using namespace std::chrono_literals;
using http::testing::RawClient;
using testing::TestApp;

constexpr const char* kTextModel = "qwen3-1.7b-q4";    // no image support
constexpr const char* kVisionModel = "qwen3.5-4b-q4";  // image support

// A conversation API whose engine is scripted by the test and whose clock
// only moves when the test moves it.
class AnswerTest : public ::testing::Test {
 protected:
  AnswerTest() : app_(scriptedConfig()) {
    app_.installModel(kTextModel);
    app_.installModel(kVisionModel, true);
  }

  TestApp::Config scriptedConfig() {
    TestApp::Config config;
    AnswerSeams& seams = config.answerSeams;
    seams.chat = [this](std::stop_token stop, const engine::LoadParams& params,
                        const std::vector<engine::Message>& messages,
                        const engine::DeltaFn& onDelta) {
      calls_++;
      lastModelPath_ = params.modelPath;
      lastVision_ = params.visionPath;
      lastContext_ = params.contextLength;
      lastMessageCount_ = messages.size();
      return engine_(stop, onDelta);
    };
    seams.monotonicNow = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clockMs_.load()));
    };
    return config;
  }

  std::string newChat(const std::string& model = kTextModel) {
    auto r = app_.call("POST", "/v1/chats", "", "{\"model\":\"" + model + "\"}");
    EXPECT_EQ(r.status, 201) << r.body;
    return base::json::parseFirst(r.body).value()["id"].get<std::string>();
  }
  base::json::Value chat(const std::string& id) {
    return base::json::parseFirst(app_.call("GET", "/v1/chats/" + id).body).value();
  }
  static std::string sendBody(const std::string& text, const std::string& model = kTextModel,
                              const std::string& attachments = "") {
    return "{\"content\":\"" + text + "\",\"model\":\"" + model + "\"" +
           (attachments.empty() ? "" : ",\"attachments\":[" + attachments + "]") + "}";
  }
  static std::string upload(const std::string& name, const std::string& media,
                            const std::string& bytes) {
    return "{\"name\":\"" + name + "\",\"media_type\":\"" + media + "\",\"data\":\"" +
           common::base64Encode(bytes) + "\"}";
  }
  std::string stored(const std::string& id) const {
    std::filesystem::path dir = std::filesystem::path(app_.home()) / "attachments" / id;
    if (!std::filesystem::exists(dir)) return "";
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names += e.path().filename().string() + " ";
    return names;
  }

  std::function<common::Status(std::stop_token, const engine::DeltaFn&)> engine_ =
      [](std::stop_token, const engine::DeltaFn&) { return common::Ok(); };
  std::atomic<int64_t> clockMs_{0};
  std::atomic<int> calls_{0};
  std::string lastModelPath_, lastVision_;
  int64_t lastContext_ = 0;
  size_t lastMessageCount_ = 0;
  // Last: it serves until it goes, and its engine calls the members above.
  TestApp app_;
};

TEST_F(AnswerTest, SendStreamsEventsInOrderAndStoresTheAnswer) {
  engine_ = [](std::stop_token, const engine::DeltaFn& onDelta) {
    (void)onDelta("", "想一想");
    (void)onDelta("你好", "");
    return onDelta("<b>!", "");
  };
  const std::string id = newChat();
  auto r = app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("  问候\u3000"));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: application/x-ndjson\r\n"), std::string::npos);
  const auto c = chat(id);
  const auto& reply = c["messages"][1];
  const std::string want =
      "{\"type\":\"loading\"}\n{\"type\":\"generating\"}\n"
      "{\"content\":\"想一想\",\"type\":\"thinking\"}\n"
      "{\"content\":\"你好\",\"type\":\"message\"}\n"
      "{\"content\":\"\\u003cb\\u003e!\",\"type\":\"message\"}\n"
      "{\"message\":{\"id\":\"" +
      reply["id"].get<std::string>() +
      "\",\"role\":\"assistant\",\"content\":\"你好\\u003cb\\u003e!\",\"thinking\":\"想一想\","
      "\"model\":\"qwen3-1.7b-q4\",\"created_at\":\"" +
      reply["created_at"].get<std::string>() + "\"},\"type\":\"done\"}\n";
  EXPECT_EQ(r.body, want);
  EXPECT_EQ(c["messages"][0]["content"], "问候");
  EXPECT_EQ(c["title"], "问候");
  EXPECT_EQ(reply["content"], "你好<b>!");
  EXPECT_EQ(c["model"], kTextModel);
  EXPECT_EQ(lastContext_, 32768);
  EXPECT_TRUE(lastVision_.empty());
  EXPECT_NE(lastModelPath_.find("/models/"), std::string::npos);
}

// The answer does not wait for its periodic saves; a rename that returns
// has been saved, and with it every change taken before it.
TEST_F(AnswerTest, SavesTheGrowingAnswerAtMostEvery300ms) {
  std::vector<std::string> storedAfter;
  std::string id;
  const std::string other = newChat();
  engine_ = [&](std::stop_token, const engine::DeltaFn& onDelta) {
    for (int64_t at : {0, 100, 299, 300, 450, 600}) {
      clockMs_ = at;
      if (common::Status s = onDelta("x", ""); !s) return s;
      EXPECT_EQ(app_.call("PATCH", "/v1/chats/" + other, "", R"({"title":"t"})").status, 200);
      storedAfter.push_back(chat(id)["messages"][1]["content"].get<std::string>());
    }
    return common::Ok();
  };
  id = newChat();
  ASSERT_EQ(app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("q")).status, 200);
  EXPECT_EQ(storedAfter, (std::vector<std::string>{"", "", "", "xxxx", "xxxx", "xxxxxx"}));
  EXPECT_EQ(chat(id)["messages"][1]["content"], "xxxxxx");
}

TEST_F(AnswerTest, AnswerOutlivesAClientThatLeaves) {
  std::promise<void> clientGone;
  auto gone = clientGone.get_future().share();
  std::promise<void> finished;
  engine_ = [&](std::stop_token, const engine::DeltaFn& onDelta) {
    gone.wait();
    for (int i = 0; i < 200; ++i) {
      clockMs_ += 10;
      if (common::Status s = onDelta(std::string(1000, 'a'), ""); !s) return s;
    }
    finished.set_value();
    return common::Ok();
  };
  // Created for another model, so that recording the answering one shows.
  const std::string id = newChat(kVisionModel);
  {
    RawClient c(app_.port());
    c.send(http::testing::request("POST", "/v1/chats/" + id + "/messages", "", sendBody("q")));
    c.readUntil("generating", 5s);
  }
  clientGone.set_value();
  ASSERT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
  // The model is recorded after the final save, which holds every piece;
  // the periodic saves stop short of the last ones.
  for (int i = 0; i < 250 && chat(id)["model"] != kTextModel; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  const auto c = chat(id);
  EXPECT_EQ(c["model"], kTextModel);
  EXPECT_EQ(c["messages"][1]["content"].get<std::string>().size(), 200000u);
}

TEST_F(AnswerTest, StopEndsTheAnswerQuietlyAndKeepsItsText) {
  std::latch streaming(1);
  std::promise<void> secondStop;
  auto secondStopped = secondStop.get_future().share();
  engine_ = [&](std::stop_token stop, const engine::DeltaFn& onDelta) {
    (void)onDelta("部分", "");
    streaming.count_down();
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    secondStopped.wait();  // still on its way out
    return common::Status(common::Transport("read: connection reset"));
  };
  const std::string id = newChat();
  EXPECT_EQ(app_.call("POST", "/v1/chats/" + id + "/stop").body, "{\"ok\":false}\n");
  auto answer = std::async(std::launch::async, [&] {
    return app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("q"));
  });
  streaming.wait();
  EXPECT_EQ(app_.call("POST", "/v1/chats/" + id + "/stop").body, "{\"ok\":true}\n");
  EXPECT_EQ(app_.call("POST", "/v1/chats/" + id + "/stop").body, "{\"ok\":true}\n");
  secondStop.set_value();
  auto r = answer.get();
  EXPECT_EQ(r.body,
            "{\"type\":\"loading\"}\n{\"type\":\"generating\"}\n"
            "{\"content\":\"部分\",\"type\":\"message\"}\n");
  EXPECT_EQ(chat(id)["messages"][1]["content"], "部分");
  EXPECT_EQ(app_.call("POST", "/v1/chats/" + id + "/stop").body, "{\"ok\":false}\n");
}

TEST_F(AnswerTest, NewerAnswerCancelsTheOlder) {
  std::latch firstStreaming(1);
  std::atomic<int> call{0};
  std::vector<size_t> promptSizes;
  engine_ = [&](std::stop_token stop, const engine::DeltaFn& onDelta) {
    if (call++ == 0) {
      (void)onDelta("旧", "");
      firstStreaming.count_down();
      while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
      return common::Status(common::Cancelled());
    }
    return onDelta("新", "");
  };
  const std::string id = newChat();
  auto first = std::async(std::launch::async, [&] {
    return app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("一"));
  });
  firstStreaming.wait();
  auto second = app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("二"));
  EXPECT_NE(second.body.find("\"type\":\"done\""), std::string::npos) << second.body;
  // The second prompt held the first answer as last saved.
  EXPECT_EQ(lastMessageCount_, 3u);
  const std::string firstBody = first.get().body;
  EXPECT_EQ(firstBody.find("error"), std::string::npos) << firstBody;
  EXPECT_EQ(firstBody.find("done"), std::string::npos) << firstBody;
  auto c = chat(id);
  ASSERT_EQ(c["messages"].size(), 4u);
  EXPECT_EQ(c["messages"][1]["content"], "旧");
  EXPECT_EQ(c["messages"][3]["content"], "新");
}

TEST_F(AnswerTest, StopWhilePreparingEndsBeforeTheEngine) {
  // An earlier document whose file is a pipe: building the prompt waits on it
  // until the test has pressed stop.
  const std::string id = newChat();
  ASSERT_EQ(app_.call("POST", "/v1/chats/" + id + "/messages", "",
                      sendBody("", kTextModel, upload("a.txt", "text/plain", "文字")))
                .status,
            200);
  const std::string stored = chat(id)["messages"][0]["attachments"][0]["path"].get<std::string>();
  const std::string pipe = app_.home() + "/" + stored;
  ASSERT_EQ(::unlink(pipe.c_str()), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  calls_ = 0;
  auto answer = std::async(std::launch::async, [&] {
    return app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("再问"));
  });
  std::string stopped;
  for (int i = 0; i < 500 && stopped != "{\"ok\":true}\n"; ++i) {
    stopped = app_.call("POST", "/v1/chats/" + id + "/stop").body;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(stopped, "{\"ok\":true}\n");
  {
    std::ofstream writer(pipe);
    writer << "文字";
  }
  EXPECT_EQ(answer.get().body,
            "{\"type\":\"loading\"}\n{\"attachment_count\":1,\"type\":\"preparing\"}\n");
  EXPECT_EQ(calls_, 0);
  // The question stays with the empty reply of a stopped answer, which a
  // regenerate can replace.
  const auto c = chat(id);
  ASSERT_EQ(c["messages"].size(), 4u);
  EXPECT_EQ(c["messages"][2]["content"], "再问");
  EXPECT_EQ(c["messages"][3]["role"], "assistant");
  EXPECT_EQ(c["messages"][3]["content"], "");
}

// The answer is prepared while the route's own change is saved, but nothing
// of it goes out before that save is on disk: when the save fails, the route
// refuses as it always did and nothing of the request stays.
TEST_F(AnswerTest, AFailedRouteSaveRefusesInPlaceOfTheStream) {
  engine_ = [](std::stop_token, const engine::DeltaFn& onDelta) { return onDelta("早", ""); };
  const std::string id = newChat();
  ASSERT_EQ(app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("q")).status, 200);
  const std::string chatBefore = common::json::encode(chat(id));
  const std::string fileBefore = *common::readFile(app_.home() + "/chats.json");
  const std::string text = "open " + app_.home() + "/chats.json.tmp: is a directory";
  struct Case {
    std::string route, body;
    int status;
  } cases[] = {
      {"messages", sendBody("再问", kTextModel, upload("a.txt", "text/plain", "doc")), 500},
      {"regenerate", std::string("{\"model\":\"") + kTextModel + "\"}", 400},
  };
  std::filesystem::create_directory(app_.home() + "/chats.json.tmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    auto r = app_.call("POST", "/v1/chats/" + id + "/" + c.route, "", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"error\":\"" + text + "\"}\n");
    EXPECT_EQ(common::json::encode(chat(id)), chatBefore);
    EXPECT_EQ(*common::readFile(app_.home() + "/chats.json"), fileBefore);
    EXPECT_EQ(stored(id), "");
  }
  std::filesystem::remove(app_.home() + "/chats.json.tmp");
  auto again = app_.call("POST", "/v1/chats/" + id + "/regenerate", "",
                         std::string("{\"model\":\"") + kTextModel + "\"}");
  EXPECT_NE(again.body.find("\"type\":\"done\""), std::string::npos) << again.body;
}

TEST_F(AnswerTest, FailuresDuringTheStreamBecomeErrorEvents) {
  // An engine that fails before any piece leaves an empty reply, which
  // regenerate replaces.
  engine_ = [](std::stop_token, const engine::DeltaFn&) {
    return common::Status(common::Transport("推理引擎启动失败: exit status 1，请查看 engine.log"));
  };
  const std::string id = newChat();
  auto r = app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("q"));
  EXPECT_EQ(
      r.body,
      "{\"type\":\"loading\"}\n{\"type\":\"generating\"}\n"
      "{\"error\":\"推理引擎启动失败: exit status 1，请查看 engine.log\",\"type\":\"error\"}\n");
  EXPECT_EQ(chat(id)["messages"].size(), 2u);
  EXPECT_EQ(chat(id)["messages"][1]["content"], "");

  engine_ = [](std::stop_token, const engine::DeltaFn& onDelta) { return onDelta("好", ""); };
  auto again = app_.call("POST", "/v1/chats/" + id + "/regenerate", "",
                         "{\"model\":\"" + std::string(kTextModel) + "\"}");
  EXPECT_NE(again.body.find("\"type\":\"done\""), std::string::npos) << again.body;
  ASSERT_EQ(chat(id)["messages"].size(), 2u);
  EXPECT_EQ(chat(id)["messages"][1]["content"], "好");

  // The conversation deleted while its answer streams: the next save fails.
  engine_ = [&](std::stop_token, const engine::DeltaFn& onDelta) {
    (void)onDelta("a", "");
    EXPECT_EQ(app_.call("DELETE", "/v1/chats/" + id).status, 200);
    clockMs_ += 300;
    return onDelta("b", "");
  };
  auto deleted = app_.call("POST", "/v1/chats/" + id + "/regenerate", "",
                           "{\"model\":\"" + std::string(kTextModel) + "\"}");
  EXPECT_NE(deleted.body.find("{\"error\":\"会话不存在\",\"type\":\"error\"}\n"), std::string::npos)
      << deleted.body;
}

TEST_F(AnswerTest, ImagesNeedTheVisionComponentOfAnImageModel) {
  engine_ = [](std::stop_token, const engine::DeltaFn& onDelta) { return onDelta("看到了", ""); };
  const std::string id = newChat(kVisionModel);
  auto r = app_.call("POST", "/v1/chats/" + id + "/messages", "",
                     sendBody("", kVisionModel, upload("a.png", "image/png", "PNG")));
  EXPECT_NE(r.body.find("{\"attachment_count\":1,\"type\":\"preparing\"}"), std::string::npos);
  EXPECT_NE(r.body.find("\"type\":\"done\""), std::string::npos) << r.body;
  EXPECT_NE(lastVision_.find("mmproj"), std::string::npos) << lastVision_;
  // A model without image support, in a conversation that already holds an
  // image: the answer ends after generating, the question stays stored.
  calls_ = 0;
  auto text = app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("再看", kTextModel));
  EXPECT_EQ(text.body,
            "{\"type\":\"loading\"}\n{\"attachment_count\":1,\"type\":\"preparing\"}\n"
            "{\"type\":\"generating\"}\n{\"error\":\"该模型不支持图片\",\"type\":\"error\"}\n");
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(chat(id)["messages"].size(), 3u);
}

TEST_F(AnswerTest, RequestChecksAnswerBeforeTheStream) {
  const std::string id = newChat();
  const std::string doc = upload("a.txt", "text/plain", "文字");
  std::string six, seven;
  for (int i = 0; i < 7; ++i) (i < 6 ? six : seven) += (i ? "," : "") + doc;
  seven = six + "," + doc;
  const std::string png = upload("a.png", "image/png", "PNG");
  // Large files as images: only their size is checked, no text is extracted.
  const std::string big = upload("big.png", "image/png", std::string(20 * 1024 * 1024, 'a'));
  const std::string half = upload("half.png", "image/png", std::string(20 * 1024 * 1024, 'b'));
  struct Case {
    std::string name, path, body;
    int status;
    std::string error;
  } cases[] = {
      {"not JSON", "/messages", "{", 400, "请求格式错误或附件总大小超出限制"},
      {"wrong type", "/messages", "{\"content\":1}", 400, "请求格式错误或附件总大小超出限制"},
      {"nested too deep, even under a key nobody reads", "/messages",
       "{\"content\":\"q\",\"model\":\"qwen3-1.7b-q4\",\"x\":" + std::string(600, '[') +
           std::string(600, ']') + "}",
       400, "请求格式错误或附件总大小超出限制"},
      {"empty", "/messages", sendBody(" \u3000 "), 400, "问题不能为空"},
      {"seven files", "/messages", sendBody("q", kTextModel, seven), 400, "一次最多发送 6 个附件"},
      {"unknown model", "/messages", sendBody("q", "nope"), 400, "模型尚未安装"},
      {"not installed", "/messages", sendBody("q", "qwen3-4b-q4"), 400, "模型尚未安装"},
      {"image third", "/messages", sendBody("q", kTextModel, doc + "," + doc + "," + png), 400,
       "当前模型不支持图片"},
      {"bad attachment", "/messages",
       sendBody("q", kTextModel, doc + "," + upload("x.exe", "", "x")), 400, "暂不支持该文件格式"},
      {"over 40 MiB", "/messages",
       sendBody("q", kVisionModel, big + "," + half + "," + upload("c.txt", "text/plain", "c")),
       400, "附件总大小不能超过 40 MB"},
      {"regenerate nothing", "/regenerate", "{\"model\":\"qwen3-1.7b-q4\"}", 400,
       "当前没有可重新生成的回复"},
      {"regenerate bad body", "/regenerate", "[", 400, "请求格式错误"},
      {"regenerate model", "/regenerate", "{\"model\":\"nope\"}", 400, "模型尚未安装"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = app_.call("POST", "/v1/chats/" + id + c.path, "", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n");
    // Nothing of a refused request stays stored.
    EXPECT_EQ(stored(id), "");
  }
  EXPECT_EQ(chat(id)["messages"].size(), 0u);
  EXPECT_EQ(app_.call("POST", "/v1/chats/none/messages", "", sendBody("q")).body,
            "{\"error\":\"会话不存在\"}\n");
  EXPECT_EQ(
      app_.call("POST", "/v1/chats/none/regenerate", "", "{\"model\":\"qwen3-1.7b-q4\"}").status,
      400);
  EXPECT_EQ(calls_, 0);

  // Six files and exactly 40 MiB pass.
  auto ok = app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("", kTextModel, six));
  EXPECT_NE(ok.body.find("{\"attachment_count\":6,\"type\":\"preparing\"}"), std::string::npos);
  auto exact = app_.call("POST", "/v1/chats/" + id + "/messages", "",
                         sendBody("q", kVisionModel, big + "," + half));
  EXPECT_NE(exact.body.find("\"type\":\"done\""), std::string::npos) << exact.body.substr(0, 200);
}

TEST_F(AnswerTest, ALoneSurrogateReadsAsTheReplacementCharacter) {
  // What a browser writes for a text cut inside an emoji.
  const std::string id = newChat();
  auto r = app_.call("POST", "/v1/chats/" + id + "/messages", "", sendBody("半\\ud83d"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("\"type\":\"done\""), std::string::npos) << r.body;
  EXPECT_EQ(chat(id)["messages"][0]["content"], "半\uFFFD");
}

// A PDF helper that notes each run in `log` and prints a text.
std::string countingHelper(const std::string& dir) {
  const std::string path = dir + "/count-helper";
  std::ofstream(path) << "#!/bin/sh\necho run >> " << dir << "/runs.log\necho 文档内容\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

size_t helperRuns(const std::string& dir) {
  std::ifstream in(dir + "/runs.log");
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// A new conversation in an app of the test's own, for the text model.
std::string newChatIn(TestApp& app) {
  auto r = app.call("POST", "/v1/chats", "", "{\"model\":\"" + std::string(kTextModel) + "\"}");
  EXPECT_EQ(r.status, 201) << r.body;
  return base::json::parseFirst(r.body).value()["id"].get<std::string>();
}

// The engine of these tests: every answer is one piece.
AnswerSeams oneWordAnswers() {
  AnswerSeams seams;
  seams.chat = [](std::stop_token, const engine::LoadParams&, const std::vector<engine::Message>&,
                  const engine::DeltaFn& onDelta) { return onDelta("好", ""); };
  seams.monotonicNow = [] { return std::chrono::steady_clock::now(); };
  return seams;
}

// The fixture's own data folder serves as scratch space for a second app.
TEST_F(AnswerTest, EachDocumentIsReadOnceForAllAnswers) {
  const std::string scratch = app_.home();
  TestApp::Config config;
  config.pdfHelper = countingHelper(scratch);
  config.answerSeams = oneWordAnswers();
  TestApp app(config);
  app.installModel(kTextModel);
  const std::string id = newChatIn(app);
  auto send = [&](const std::string& body) {
    auto r = app.call("POST", "/v1/chats/" + id + "/messages", "", body);
    EXPECT_NE(r.body.find("\"type\":\"done\""), std::string::npos) << r.body;
  };
  // Ten documents in two messages, then eight more questions: each document
  // is read when it is stored, and never again.
  for (int m = 0; m < 2; ++m) {
    std::string five;
    for (int i = 0; i < 5; ++i) {
      five += (i ? "," : "") + upload("p" + std::to_string(i) + ".pdf", "application/pdf",
                                      "%PDF " + std::to_string(i));
    }
    send(sendBody("看看", kTextModel, five));
  }
  for (int q = 0; q < 8; ++q) send(sendBody("再问 " + std::to_string(q)));
  EXPECT_EQ(helperRuns(scratch), 10u);
  EXPECT_EQ(
      base::json::parseFirst(app.call("GET", "/v1/chats/" + id).body).value()["messages"].size(),
      20u);
}

TEST_F(AnswerTest, AStopWhileADocumentIsStoredEndsItsExtraction) {
  const std::string helper = app_.home() + "/hang";
  std::ofstream(helper) << "#!/bin/sh\nexec /bin/sleep 60\n";
  ::chmod(helper.c_str(), 0700);
  TestApp::Config config;
  config.pdfHelper = helper;
  config.answerSeams = oneWordAnswers();
  TestApp app(config);
  app.installModel(kTextModel);
  const std::string id = newChatIn(app);
  auto send = std::async(std::launch::async, [&] {
    return app.call("POST", "/v1/chats/" + id + "/messages", "",
                    sendBody("q", kTextModel, upload("a.pdf", "application/pdf", "x")));
  });
  std::string stopped;
  for (int i = 0; i < 2000 && stopped != "{\"ok\":true}\n"; ++i) {
    stopped = app.call("POST", "/v1/chats/" + id + "/stop").body;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(stopped, "{\"ok\":true}\n");
  // Without the stop the helper would run into its time limit, and the send
  // would fail with that.
  // It ends as a stopped answer does: a stream without any event.
  const auto r = send.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: application/x-ndjson\r\n"), std::string::npos) << r.head;
  EXPECT_EQ(r.body, "");
  // Nothing of the stopped send stays.
  EXPECT_FALSE(std::filesystem::exists(app.home() + "/attachments/" + id) &&
               !std::filesystem::is_empty(app.home() + "/attachments/" + id));
  EXPECT_EQ(
      base::json::parseFirst(app.call("GET", "/v1/chats/" + id).body).value()["messages"].size(),
      0u);
}

// A store of a few megabytes: each save of it takes far longer than the
// preparing of a prompt, so the question's save is still running when the
// engine is called.
std::string bigStore() {
  std::string out = "{";
  const std::string content(600, 'x');
  for (int i = 0; i < 300; ++i) {
    const std::string id = "c" + std::to_string(i);
    out += (i > 0 ? ",\"" : "\"") + id + "\":{\"id\":\"" + id + "\",\"title\":\"t\",\"model\":\"" +
           kTextModel +
           "\",\"created_at\":\"2026-01-01T00:00:00Z\",\"updated_at\":\"2026-01-01T00:00:00Z\","
           "\"messages\":[";
    for (int j = 0; j < 40; ++j) {
      out += std::string(j > 0 ? "," : "") + "{\"id\":\"" + id + "-" + std::to_string(j) +
             "\",\"role\":\"" + (j % 2 == 0 ? "user" : "assistant") + "\",\"content\":\"" +
             content + "\",\"created_at\":\"2026-01-01T00:00:00Z\"}";
    }
    out += "]}";
  }
  return out + "}";
}

// A model of several gigabytes takes seconds to load: all that while the
// client sees its answer begin, as soon as the question is on disk, not
// only with the engine's first piece.
TEST_F(AnswerTest, TheFirstEventsGoOutWhileTheEngineStarts) {
  // The engine answers its health check as still loading until it is stopped.
  ::setenv("FAKE_ENGINE_LOADING", "1000000000", 1);
  TestApp::Config config;
  config.llamaServer = engine::testing::testBin("kesto-fake-llama-server");
  config.files = {{"chats.json", bigStore()}};
  TestApp app(config);
  ASSERT_EQ(app.openError(), "");
  app.installModel(kTextModel);
  const std::string id = newChatIn(app);
  RawClient client(app.port());
  client.send(http::testing::request("POST", "/v1/chats/" + id + "/messages", "",
                                     sendBody("慢慢加载"), true));
  // Bounded only so that a failure ends: the engine never becomes ready.
  const std::string seen = client.readUntil("{\"type\":\"generating\"}\n", 20s);
  ::unsetenv("FAKE_ENGINE_LOADING");
  EXPECT_TRUE(seen.starts_with("HTTP/1.1 200 OK\r\n")) << seen;
  EXPECT_NE(seen.find("{\"type\":\"loading\"}\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("{\"type\":\"generating\"}\n"), std::string::npos) << seen;
  // The status went out only once the question was on disk.
  EXPECT_NE(common::readFile(app.home() + "/chats.json")->find("慢慢加载"), std::string::npos);
  EXPECT_EQ(app.call("POST", "/v1/chats/" + id + "/stop").body, "{\"ok\":true}\n");
  // Stopped while the engine loads, the stream ends without another event.
  EXPECT_EQ(client.readUntil("0\r\n\r\n", 20s), "0\r\n\r\n");
}

}  // namespace
}  // namespace kesto::server
