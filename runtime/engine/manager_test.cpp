#include "engine/manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <regex>

#include "engine/testing/fake_engine.h"

namespace kesto::engine {
namespace {

using testing::FakeEngineTest;

std::vector<std::string> commandLine(const Manager& m, const std::string& model, int ctx,
                                     const std::string& vision) {
  const std::string port = m.baseURL().substr(m.baseURL().rfind(':') + 1);
  std::vector<std::string> args = {"--model",    model,
                                   "--host",     "127.0.0.1",
                                   "--port",     port,
                                   "--ctx-size", std::to_string(ctx),
                                   "--jinja",    "--n-gpu-layers",
                                   "99",         "--no-webui"};
  if (!vision.empty()) {
    args.push_back("--mmproj");
    args.push_back(vision);
  }
  return args;
}

class ManagerTest : public FakeEngineTest {};

TEST_F(ManagerTest, RestartsOnlyForAnotherModelProjectorOrContextSize) {
  // Inherited engine options must not reach the engine, nor a key of the user's.
  ::setenv("LLAMA_ARG_CTX_SIZE", "1", 1);
  ::setenv("LLAMA_API_KEY", "inherited", 1);
  Manager& m = manager();
  EXPECT_EQ(m.Status().activeModel, "");

  const struct {
    const char* model;
    const char* vision;
    int ctx;
    bool starts;
  } steps[] = {
      {"gemma4-e4b-q4", "", 8192, true},
      {"gemma4-e4b-q4", "", 8192, false},
      {"gemma4-e4b-q4", "/m/mmproj.gguf", 8192, true},
      {"gemma4-e4b-q4", "/m/mmproj.gguf", 8192, false},
      {"gemma4-e4b-q4", "", 8192, true},
      {"gemma4-e4b-q4", "", 16384, true},
      {"qwen3-4b-q4", "", 16384, true},
  };
  std::vector<std::vector<std::string>> want;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.model) + " " + s.vision + " " + std::to_string(s.ctx));
    const std::string modelPath = std::string("/m/") + s.model + ".gguf";
    common::Status st = m.ensureLoaded({}, {s.model, modelPath, s.vision, s.ctx});
    ASSERT_TRUE(st.ok()) << st.error().message();
    if (s.starts) want.push_back(commandLine(m, modelPath, s.ctx, s.vision));
    EXPECT_EQ(starts(), want);
    EXPECT_EQ(m.Status().activeModel, s.model);
  }
  // Each replaced process is gone, not left running.
  const std::vector<pid_t> all = pids();
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_TRUE(testing::processEnded(all[i]));

  // Every start saw exactly one engine variable: a fresh key of its own.
  const std::vector<std::string> env = testing::splitOn(testing::slurp(path("env")), '\n');
  ASSERT_EQ(env.size(), want.size());
  const std::regex key("LLAMA_API_KEY=[0-9a-f]{64}");
  for (size_t i = 0; i < env.size(); ++i) {
    EXPECT_TRUE(std::regex_match(env[i], key)) << env[i];
    if (i > 0) {
      EXPECT_NE(env[i], env[i - 1]);
    }
  }
  ::unsetenv("LLAMA_ARG_CTX_SIZE");
  ::unsetenv("LLAMA_API_KEY");

  EXPECT_TRUE(m.Close().ok());
  EXPECT_TRUE(testing::processEnded(all.back()));
  EXPECT_EQ(m.Status().activeModel, "");
  EXPECT_TRUE(m.Close().ok());  // nothing to stop: only clears
}

TEST_F(ManagerTest, MissingProgram) {
  const struct { const char* bin; } cases[] = {{"/nonexistent/llama-server"}};
  for (const auto& c : cases) {
    Manager m(c.bin, logDir(), spawner_, quick());
    EngineStatus s = m.Status();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.message, "未找到 llama-server，请设置 KESTO_LLAMA_SERVER");
    EXPECT_EQ(s.activeModel, "");
    common::Status st = m.ensureLoaded({}, {"m", "/m.gguf", "", 8192});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "本地推理引擎尚未安装，请在设置中配置 llama-server");
    EXPECT_FALSE(common::fileExists(logDir()));
  }
  EXPECT_EQ(manager().Status().message, "llama.cpp 已就绪");
  EXPECT_TRUE(manager().Status().available);
}

TEST_F(ManagerTest, ProcessThatEndsBeforeItIsReady) {
  const struct {
    const char* code;
    const char* want;
  } cases[] = {
      {"0", "推理引擎启动后立即退出，请查看 engine.log"},
      {"1", "推理引擎启动失败: exit status 1，请查看 engine.log"},
  };
  Manager& m = manager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ::setenv("FAKE_ENGINE_EXIT", c.code, 1);
    ::testing::internal::CaptureStderr();
    common::Status st = m.ensureLoaded({}, {"m", "/m.gguf", "", 8192});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_EQ(m.Status().activeModel, "");
    // The runtime's own log says why, with this run's last engine line.
    EXPECT_TRUE(std::regex_search(log, std::regex(std::string("^[0-9/]{10} [0-9:]{8} start "
                                                              "llama-server for m failed: ") +
                                                  c.want +
                                                  " \\(engine.log: fake llama-server "
                                                  "[0-9]+ starting\\)\n$")))
        << log;
  }
  // engine.log keeps the output of every run, one after another.
  const std::vector<pid_t> all = pids();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(testing::slurp(common::joinPath(logDir(), "engine.log")),
            "fake llama-server " + std::to_string(all[0]) + " starting\n" + "fake llama-server " +
                std::to_string(all[1]) + " starting\n");
}

TEST_F(ManagerTest, WaitsWhileTheModelLoads) {
  ::setenv("FAKE_ENGINE_LOADING", "5", 1);
  common::Status st = manager().ensureLoaded({}, {"m", "/m.gguf", "", 8192});
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(ManagerTest, LoadTimeoutStopsTheProcess) {
  ::setenv("FAKE_ENGINE_LOADING", "1000000000", 1);
  ManagerOptions o = quick();
  // Long enough for the fake engine to record its start on a busy machine.
  o.loadTimeout = std::chrono::milliseconds(1500);
  Manager& m = manager(o);
  common::Status st = m.ensureLoaded({}, {"m", "/m.gguf", "", 8192});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "模型加载超时");
  EXPECT_EQ(m.Status().activeModel, "");
  EXPECT_TRUE(testing::processEnded(pids().at(0)));
}

TEST_F(ManagerTest, StopDuringLoadKeepsTheProcessForTheNextCall) {
  ::setenv("FAKE_ENGINE_LOADING", "1000000000", 1);
  ManagerOptions o = quick();
  // Long enough for the second fake engine to record its start, even in a
  // sanitizer build on a busy machine.
  o.loadTimeout = std::chrono::milliseconds(1500);
  Manager& m = manager(o);
  std::stop_source stop;
  stop.request_stop();
  common::Status st = m.ensureLoaded(stop.get_token(), {"m", "/m.gguf", "", 8192});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().is(common::ErrorKind::kCancelled));
  EXPECT_EQ(m.Status().activeModel, "m");
  EXPECT_FALSE(testing::processEnded(pids(1).at(0)));

  // Still loading: the same request fails the health check and starts anew.
  st = m.ensureLoaded({}, {"m", "/m.gguf", "", 8192});
  EXPECT_EQ(st.error().message(), "模型加载超时");
  EXPECT_EQ(starts().size(), 2u);
  EXPECT_TRUE(testing::processEnded(pids().at(0)));
}

// Answers every connection with 200 after a pause, whatever was asked.
class ForeignListener {
 public:
  explicit ForeignListener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The killed engine's socket may take a moment to go.
    for (int i = 0; i < 500; ++i) {
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        bound_ = ::listen(fd_, 16) == 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        ++accepted_;
        // Slower than our child takes to fail its bind, even in a sanitizer
        // build, so that the test shows the child's exit is heeded.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~ForeignListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool bound() const { return bound_; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST_F(ManagerTest, CrashedEngineIsReplacedAndNeverImpersonated) {
  Manager& m = manager();
  ASSERT_TRUE(m.ensureLoaded({}, {"m", "/m.gguf", "", 8192}).ok());
  const pid_t first = pids().at(0);
  ::kill(first, SIGKILL);
  ASSERT_TRUE(testing::waitEnded(first));
  EXPECT_EQ(m.Status().activeModel, "m");  // nobody has noticed yet

  // Another program now holds the port and claims to be healthy. The new
  // engine cannot listen and exits; neither it nor the dead one may be
  // taken for a serving engine.
  const int port = std::stoi(m.baseURL().substr(m.baseURL().rfind(':') + 1));
  ForeignListener foreign(port);
  ASSERT_TRUE(foreign.bound());
  common::Status st = m.ensureLoaded({}, {"m", "/m.gguf", "", 8192});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "推理引擎启动失败: exit status 1，请查看 engine.log");
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(ManagerTest, CrashedEngineIsReplacedOnTheNextRequest) {
  Manager& m = manager();
  ASSERT_TRUE(m.ensureLoaded({}, {"m", "/m.gguf", "", 8192}).ok());
  ::kill(pids().at(0), SIGKILL);
  ASSERT_TRUE(testing::waitEnded(pids().at(0)));
  common::Status st = m.ensureLoaded({}, {"m", "/m.gguf", "", 8192});
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(starts().size(), 2u);
}

TEST_F(ManagerTest, StopIfServing) {
  Manager& m = manager();
  EXPECT_FALSE(m.stopIfServing("m"));
  ASSERT_TRUE(m.ensureLoaded({}, {"m", "/m.gguf", "", 8192}).ok());
  EXPECT_FALSE(m.stopIfServing("other"));
  EXPECT_FALSE(testing::processEnded(pids().at(0)));
  EXPECT_TRUE(m.stopIfServing("m"));
  EXPECT_TRUE(testing::processEnded(pids().at(0)));
  EXPECT_EQ(m.Status().activeModel, "");
}

TEST_F(ManagerTest, PortIsLearnedOnce) {
  Manager& m = manager();
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  ASSERT_TRUE(m.baseURL().starts_with(kLoopback)) << m.baseURL();
  const int port = std::stoi(m.baseURL().substr(kLoopback.size()));
  EXPECT_GT(port, 0);
  EXPECT_NE(port, 11589);  // the fallback: a free port was learned
}

}  // namespace
}  // namespace kesto::engine
