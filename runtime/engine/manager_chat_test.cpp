// Manager::Chat against the scripted fake llama-server.
#include <atomic>
#include <future>

#include "engine/manager.h"
#include "engine/testing/fake_engine.h"
#include "engine/testing/stream_delta.h"

namespace kesto::engine {
namespace {

using testing::Delta;

// Frames one delta as a complete stream event: the line from deltaLine followed by the blank line
// that ends the event.
std::string data(const std::string& delta) { return testing::deltaLine(delta) + "\n\n"; }

// Collects every (content, thinking) pair that Chat hands to its callback into got_, in arrival
// order, so each test can compare the whole sequence at once.
class ChatTest : public testing::FakeEngineTest {
 protected:
  // Sends one user message "hi" for `model` with the path "/m/<model>.gguf", no projector and
  // context size `ctx`. onFirst runs right after the first pair is recorded, while the stream is
  // still open, so a test can stop it or replace the engine mid-stream.
  common::Status chat(const std::string& model, std::stop_token stop = {},
                      std::function<void()> onFirst = nullptr, int ctx = 8192) {
    // Cleared first so that each call is judged only by its own pieces.
    got_.clear();
    const std::vector<Message> messages = {{"user", std::string("hi")}};
    return manager().Chat(stop, {model, "/m/" + model + ".gguf", "", ctx}, messages,
                          [&](std::string_view content, std::string_view thinking) {
                            got_.push_back({std::string(content), std::string(thinking)});
                            // The size check makes onFirst fire at most once per chat.
                            if (got_.size() == 1 && onFirst) onFirst();
                            return common::Ok();
                          });
  }
  std::vector<Delta> got_;
};

// The script splits "<think>" and "</think>" across flushes and mixes in a CRLF event end, a
// comment line, a role-only chunk with null content, and a piece after [DONE] followed by a hang.
// The expected list shows that tag fragments are held back until they are decided, that empty
// results reach no callback, that "late" after [DONE] is dropped, and that the hang after [DONE]
// does not keep Chat waiting.
TEST_F(ChatTest, StreamsPiecesFromTheEngine) {
  ::setenv("FAKE_ENGINE_REQUEST", path("request").c_str(), 1);
  script(data(R"({"role":"assistant","content":null})") + "<<flush>>\n" +
         R"(data: {"choices":[{"delta":{"content":"<th"}}]})" + "\r\n\r\n" + ": comment\n" +
         "<<flush>>\n" + data(R"({"content":"ink>pl"})") + "<<flush>>\n" +
         "data: {\"choices\":[{\"delta\":{\"content\":\"an</th\"}}]}\n" + "<<flush>>\n" +
         data(R"({"content":"ink>\n\nHi"})") + "data: [DONE]\n\n" + data(R"({"content":"late"})") +
         "<<hang>>\n");
  common::Status st = chat("qwen3.5-4b-q4");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(got_, (std::vector<Delta>{{"", "pl"}, {"", "an"}, {"Hi", ""}}));

  // The request: sorted keys, the thinking switch for this family, our key.
  const std::string request = testing::slurp(path("request"));
  // The body begins after the first blank line of the HTTP request, hence the +4 past "\r\n\r\n".
  const size_t bodyAt = request.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos);
  EXPECT_EQ(request.substr(bodyAt + 4),
            R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":2048,)"
            R"("messages":[{"role":"user","content":"hi"}],"model":"qwen3.5-4b-q4",)"
            R"("stream":true,"temperature":0.6,"top_p":0.95})");
  EXPECT_NE(request.find("\r\nContent-Type: application/json"), std::string::npos);
  // The env file holds lines of the form "LLAMA_API_KEY=<64 hex>". The prefix is 14 bytes long, so
  // substr(14, 64) is the key itself.
  const std::string key = testing::slurp(path("env")).substr(14, 64);
  EXPECT_NE(request.find("\r\nAuthorization: Bearer " + key), std::string::npos);
}

// Health probes and completions stay on one connection while the engine
// keeps it open; an answer whose body never ends after "[DONE]" gives up its
// connection and the next answer opens another.
TEST_F(ChatTest, ProbesAndAnswersShareOneConnection) {
  // Three complete answers that end with [DONE] are expected to reuse a single connection.
  script(data(R"({"content":"Hi"})") + "data: [DONE]\n\n");
  for (int i = 0; i < 3; ++i) {
    common::Status st = chat("gemma4-e4b-q4");
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(got_, (std::vector<Delta>{{"Hi", ""}}));
  }
  EXPECT_EQ(connections(), 1u);

  // The body never ends after [DONE], yet Chat still succeeds.
  script(data(R"({"content":"Hi"})") + "data: [DONE]\n\n<<hang>>\n");
  ASSERT_TRUE(chat("gemma4-e4b-q4").ok());
  script(data(R"({"content":"again"})") + "data: [DONE]\n\n");
  common::Status st = chat("gemma4-e4b-q4");
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(got_, (std::vector<Delta>{{"again", ""}}));
  // The connection that hung was given up, so the next answer needed a second one.
  EXPECT_EQ(connections(), 2u);
}

// Each case expects a failure of a given kind and message, together with the pieces delivered
// before it.
TEST_F(ChatTest, StreamFailures) {
  // 1<<20 = 1048576, so 10 extra bytes plus the "data: " prefix exceed the limit named in the
  // expected message.
  const std::string longLine = "data: " + std::string((1 << 20) + 10, 'x') + "\n";
  const struct {
    const char* name;
    std::string script;
    const char* status;
    std::vector<Delta> want;
    common::ErrorKind kind;
    std::string error;  // the whole text, or its start when it ends with "*"
  } cases[] = {
      {"closed mid-stream",
       data(R"({"content":"a"})") + "<<close>>\n",
       "",
       {{"a", ""}},
       common::ErrorKind::kTransport,
       "*"},
      {"over-long line",
       data(R"({"content":"a"})") + "<<flush>>\n" + longLine,
       "",
       {{"a", ""}},
       common::ErrorKind::kTransport,
       "engine stream: line longer than 1048576 bytes"},
      {"error reported inside the stream",
       data(R"({"content":"a"})") + R"(data: {"error":{"code":500,"message":"boom"}})" + "\n\n",
       "",
       {{"a", ""}},
       common::ErrorKind::kRepository,
       "boom"},
      {"failure status with a long body",
       "  " + std::string(10000, 'e'),
       "503",
       {},
       common::ErrorKind::kRepository,
       "推理引擎返回 503 Scripted Failure：" + std::string(4094, 'e')},
  };
  // The context sizes 8192, 8193, 8194 and 8195 give the four cases a distinct engine each.
  int ctx = 8192;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script(c.script);
    // An empty status means no forced failure; unsetting the variable keeps a previous case's
    // status away from a later engine.
    if (*c.status != '\0') {
      ::setenv("FAKE_ENGINE_STATUS", c.status, 1);
    } else {
      ::unsetenv("FAKE_ENGINE_STATUS");
    }
    // A new context size starts a new engine, which sees the status setting.
    common::Status st = chat("gemma4-e4b-q4", {}, nullptr, ctx++);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), c.kind) << st.error().message();
    if (c.error != "*") {
      // "*" checks only the kind. In the 503 case, the expected text drops the two leading spaces
      // and keeps 4094 of the 10000 e's.
      EXPECT_EQ(st.error().message(), c.error);
    }
    // Stream cases keep {"a", ""} from before the failure; the status case delivers nothing.
    EXPECT_EQ(got_, c.want);
  }
}

// The engine never answers, so only the stop can end this Chat, and it must end with kCancelled.
TEST_F(ChatTest, StopEndsAWaitForTheFirstByte) {
  script("<<hang>>\n");
  std::stop_source stop;
  // Runs Chat on another thread so that this thread can request the stop while Chat blocks.
  auto result = std::async(std::launch::async, [&] { return chat("m", stop.get_token()); });
  // Let the request reach the engine (no duration is asserted).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.request_stop();
  // This get() would never return if the stop were ignored.
  common::Status st = result.get();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(common::ErrorKind::kCancelled)) << st.error().message();
}

TEST_F(ChatTest, StopEndsABlockedRead) {
  script(data(R"({"content":"a"})") + "<<hang>>\n");
  std::stop_source stop;
  // The stop is requested from inside the callback after "a", while the next read would block on
  // the hang.
  common::Status st = chat("m", stop.get_token(), [&] { stop.request_stop(); });
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(common::ErrorKind::kCancelled)) << st.error().message();
  EXPECT_EQ(got_, (std::vector<Delta>{{"a", ""}}));
}

TEST_F(ChatTest, ReplacedEngineEndsTheRunningStream) {
  script(data(R"({"content":"a"})") + "<<hang>>\n");
  // Signals that the first piece has arrived, so the reload below runs only while the stream is
  // still open.
  std::promise<void> first;
  auto result =
      std::async(std::launch::async, [&] { return chat("m", {}, [&] { first.set_value(); }); });
  first.get_future().wait();
  // An answer at another context size replaces the process under the stream.
  ASSERT_TRUE(manager().ensureLoaded({}, {"m", "/m/m.gguf", "", 16384}).ok());
  common::Status st = result.get();
  ASSERT_FALSE(st.ok());
  // The stream over the replaced process ends as a transport error, not as a cancellation.
  EXPECT_TRUE(st.error().is(common::ErrorKind::kTransport)) << st.error().message();
}

}  // namespace
}  // namespace kesto::engine
