// The manager against the real llama-server (KESTO_LLAMA_SERVER) on a tiny
// random-weight model; skipped when no engine is named.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <cstdio>

#include "engine/http_client.h"
#include "engine/manager.h"
#include "engine/testing/fake_engine.h"

namespace kesto::engine {
namespace {

// Processes whose parent is `parent` and whose name is `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  // Scans /proc/<pid>/stat for each process, where the name sits in parentheses, followed by the
  // state and then the parent pid.
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    // atol yields 0 for non-numeric entries, which the check below skips.
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = testing::slurp("/proc/" + std::to_string(pid) + "/stat");
    // rfind is used because a process name can itself contain ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    // The kernel keeps at most 15 characters of a name, so the wanted name is cut to match.
    if (stat.substr(open + 1, close - open - 1) != name.substr(0, 15)) continue;
    // Zombies are skipped, so an ended but unreaped engine does not count.
    if (stat[close + 2] == 'Z') continue;
    // In "123 (llama-server) S 77 …", close+2 is the state 'S' and close+4 starts the parent pid
    // 77.
    if (std::atol(stat.c_str() + close + 4) == parent) out.push_back(pid);
  }
  ::closedir(proc);
  return out;
}

class RealEngineTest : public ::testing::Test {
 protected:
  // Runs once per suite. With no engine named it creates nothing; otherwise the helper writes a
  // tiny model into a fresh temporary directory.
  static void SetUpTestSuite() {
    const char* bin = std::getenv("KESTO_LLAMA_SERVER");
    if (bin == nullptr || *bin == '\0') return;
    char tmpl[] = "/tmp/kesto-real-engine-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = new std::string(tmpl);
    const std::string model = common::joinPath(*dir_, "tiny.gguf");
    const std::string cmd = "'" + testing::testBin("kesto-tiny-gguf") + "' '" + model + "'";
    // model_ is set only when the helper exits with status 0; SetUp then fails every test if it
    // stays null.
    if (std::system(cmd.c_str()) == 0) model_ = new std::string(model);
  }
  static void TearDownTestSuite() {
    if (dir_ != nullptr) {
      const std::string cmd = "rm -rf '" + *dir_ + "'";
      (void)std::system(cmd.c_str());
    }
    delete dir_;
    delete model_;
    dir_ = model_ = nullptr;
  }
  void SetUp() override {
    const char* bin = std::getenv("KESTO_LLAMA_SERVER");
    // The skip comes before any use of dir_ or model_, which stay null when no engine is named.
    if (bin == nullptr || *bin == '\0') GTEST_SKIP() << "KESTO_LLAMA_SERVER is not set";
    ASSERT_NE(model_, nullptr) << "kesto-tiny-gguf could not write the model";
    bin_ = bin;
  }

  std::string logDir() const { return common::joinPath(*dir_, "logs"); }

  // Both content and thinking are appended to `text`. A non-null stopOnFirst supplies the token
  // and is triggered by the first delivered pair.
  common::Status chat(Manager& m, int ctx, std::stop_source* stopOnFirst, std::string* text) {
    const std::vector<Message> messages = {{"user", std::string("Say hello.")}};
    return m.Chat(stopOnFirst != nullptr ? stopOnFirst->get_token() : std::stop_token(),
                  {"tiny", *model_, "", ctx}, messages,
                  [&](std::string_view content, std::string_view thinking) {
                    text->append(content);
                    text->append(thinking);
                    if (stopOnFirst != nullptr) stopOnFirst->request_stop();
                    return common::Ok();
                  });
  }

  static std::string* dir_;
  static std::string* model_;
  std::string bin_;
  base::Spawner spawner_;
};

std::string* RealEngineTest::dir_ = nullptr;
std::string* RealEngineTest::model_ = nullptr;

TEST_F(RealEngineTest, ServesRestartsStopsAndCloses) {
  Manager m(bin_, logDir(), spawner_);
  ASSERT_TRUE(m.Status().available);
  common::Status st = m.ensureLoaded({}, {"tiny", *model_, "", 2048});
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(m.Status().activeModel, "tiny");
  // Exactly one llama-server child must belong to this test process.
  const std::vector<pid_t> first = childrenNamed(::getpid(), "llama-server");
  ASSERT_EQ(first.size(), 1u);

  // /health is public; the chat endpoint takes only the key we gave.
  LoopbackClient client;
  // /health is expected to answer 200 without any key.
  EXPECT_EQ(client.getStatus(m.baseURL() + "/health", std::chrono::seconds(5)), 200);
  long code = 0;
  // The first handler records the status code; body chunks are ignored.
  StreamHandlers h{[&](long c, std::string_view) {
                     code = c;
                     return common::Ok();
                   },
                   [](std::string_view) { return common::Ok(); },
                   {}};
  ASSERT_TRUE(
      client
          .postStream(m.baseURL() + "/v1/chat/completions", {"Content-Type: application/json"},
                      R"({"messages":[{"role":"user","content":"x"}],"max_tokens":1})", {}, h)
          .ok());
  // No Authorization header was sent, so the engine refuses with 401.
  EXPECT_EQ(code, 401);

  // The noise model may end a reply before its first word; ask again then.
  std::string text;
  // Up to 10 tries, stopping as soon as any text arrives.
  for (int attempt = 0; attempt < 10 && text.empty(); ++attempt) {
    st = chat(m, 2048, nullptr, &text);
    ASSERT_TRUE(st.ok()) << st.error().message();
  }
  EXPECT_FALSE(text.empty());
  // The same pid list means that the same model and context size reused the running engine.
  EXPECT_EQ(childrenNamed(::getpid(), "llama-server"), first);  // reused

  // Another context size: a new process; the stop ends the stream at once.
  // A reply may end on its own before its first piece has been handed out;
  // then ask again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // A fresh stop source for each try, since an earlier one may already have been triggered.
    std::stop_source stop;
    text.clear();
    st = chat(m, 4096, &stop, &text);
    // A failure means the stop took effect. Success means the reply ended before any piece was
    // handed out, so the loop tries again.
    if (!st.ok()) break;
  }
  // This fails if all 10 tries ended on their own.
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(common::ErrorKind::kCancelled)) << st.error().message();
  const std::vector<pid_t> second = childrenNamed(::getpid(), "llama-server");
  ASSERT_EQ(second.size(), 1u);
  // Context size 4096 replaced the engine started with 2048.
  EXPECT_NE(second, first);

  EXPECT_TRUE(m.Close().ok());
  EXPECT_TRUE(childrenNamed(::getpid(), "llama-server").empty());
  EXPECT_EQ(m.Status().activeModel, "");
  EXPECT_NE(testing::slurp(common::joinPath(logDir(), "engine.log")).size(), 0u);
}

TEST_F(RealEngineTest, KilledRuntimeLeavesNoEngineBehind) {
  int out[2];
  // The helper gets the write end as stdout. Closing this process's copy means a helper that dies
  // makes read return end-of-file instead of blocking.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  base::SpawnRequest request;
  request.argv = {testing::testBin("kesto-engine-orphan"), bin_, logDir(), *model_};
  request.env = base::currentEnvironment();
  request.stdoutFd = out[1];
  common::Result<pid_t> owner = spawner_.spawn(request);
  ::close(out[1]);
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  char buf[16] = {};
  const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
  ::close(out[0]);
  // The engine is looked up only after the helper has reported "ready".
  ASSERT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ready\n");
  // The engine is a child of the helper, not of this test.
  const std::vector<pid_t> engine = childrenNamed(*owner, "llama-server");
  ASSERT_EQ(engine.size(), 1u);

  ::kill(*owner, SIGKILL);
  int status;
  // The helper is reaped here; its engine must then end without anyone stopping it.
  ASSERT_EQ(::waitpid(*owner, &status, 0), *owner);
  EXPECT_TRUE(testing::waitEnded(engine[0]));
}

}  // namespace
}  // namespace kesto::engine
