/*
 * Starts kesto-runtime as a child process, stops it, and copies its output to the program's own
 * streams. launch_runtime prepares the data folder, token and loopback port and passes them to the
 * child as arguments and environment. It then spawns the child and hands its event stream to a
 * pool thread. The RuntimeRefusal is shared by that thread, which notes the runtime's end, and by
 * the returned RuntimeState. RuntimeState also holds the child handle under childMu until
 * stop_runtime takes it and kills it.
 */
#include "src/sidecar.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <variant>

#include "src/engine_lookup.h"
#include "src/manifest.h"
#include "src/runtime_output.h"
#include "src/runtime_port.h"
#include "src/runtime_token.h"

namespace kesto::desktop {
namespace {

// An unset variable gives nothing; a set but empty one gives an empty string.
std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

}  // namespace

common::Result<std::unique_ptr<RuntimeState>> launch_runtime(framework::App& app) {
  const common::Result<std::filesystem::path> home = app.appDataDir();
  if (!home) return home.error().wrap("resolve app data failed: ");
  std::error_code ec;
  std::filesystem::create_directories(*home, ec);
  if (ec) return common::FileSystem("create app data failed: " + ec.message());

  common::Result<std::string> token = makeRuntimeToken();
  if (!token) return token.error().wrap("generate runtime token failed: ");

  common::Result<uint16_t> port = reserveRuntimePort();
  // reserveRuntimePort's error already carries its step's prefix, so it is passed on unwrapped.
  if (!port) return port.error();
  const std::string listen = "127.0.0.1:" + std::to_string(*port);

  framework::ChildProcessPlugin* children = app.plugin<framework::ChildProcessPlugin>();
  common::Result<framework::ChildCommand> command = children->sidecar(std::string(kSidecarName));
  if (!command) return command.error().wrap("resolve runtime failed: ");
  command->arg("--listen").arg(listen);
  command->env("KESTO_TOKEN", *token).env("KESTO_HOME", home->string());

  const common::Result<std::filesystem::path> resources = app.resourceDir();
  // findEngine chooses between the shell's own KESTO_LLAMA_SERVER and the resource folder, and a
  // missing resource folder is passed as nothing. When it finds no engine, the child gets no
  // KESTO_LLAMA_SERVER from here.
  const std::optional<std::string> engine =
      findEngine(environmentValue("KESTO_LLAMA_SERVER"),
                 resources ? std::optional<std::string>(resources->string()) : std::nullopt);
  if (engine) command->env("KESTO_LLAMA_SERVER", *engine);

  common::Result<framework::SpawnedChild> spawned = command->spawn();
  if (!spawned) return spawned.error().wrap("start runtime failed: ");
  auto refusal = std::make_shared<RuntimeRefusal>(home->string());
  // The lambda owns the event stream and a copy of the shared refusal, so both outlive this call;
  // mutable lets it move the stream on.
  app.pools().spawn([events = std::move(spawned->events), refusal]() mutable {
    forward_runtime_output(std::move(events), *refusal);
  });

  auto state = std::make_unique<RuntimeState>();
  state->base_url = "http://" + listen;
  state->token = std::move(*token);
  state->refusal = std::move(refusal);
  {
    common::MutexLock lock(state->childMu);
    state->child.emplace(std::move(spawned->handle));
  }
  return state;
}

void stop_runtime(framework::App& app) {
  const std::shared_ptr<RuntimeState> state = app.state<RuntimeState>();
  if (!state) std::abort();  // the hooks run only after a successful setup
  std::optional<framework::ChildHandle> child;
  {
    common::MutexLock lock(state->childMu);
    // The handle is taken out under the lock and killed after the lock is released, so a second
    // call finds nothing to kill.
    child = std::exchange(state->child, std::nullopt);
  }
  // A runtime that already ended cannot be killed; that is no failure.
  if (child) (void)child->kill();
}

void forward_runtime_output(framework::ChildEvents events, RuntimeRefusal& refusal) {
  struct Writer {
    RuntimeRefusal& refusal;
    void operator()(const framework::StdoutLine& e) const {
      writeWhole(STDOUT_FILENO, forwardedLine(e.bytes));
    }
    void operator()(const framework::StderrLine& e) const {
      writeWhole(STDERR_FILENO, forwardedLine(e.bytes));
    }
    void operator()(const framework::ChildError& e) const {
      writeWhole(STDERR_FILENO, forwardedError(e.message));
    }
    void operator()(const framework::Terminated& e) const {
      // The end is written before it is noted; noting it is what makes RuntimeRefusal::text()
      // return the page's message.
      writeWhole(STDOUT_FILENO, forwardedTermination({e.code, e.signal}));
      refusal.noteEnd({e.code, e.signal});
    }
  };
  while (std::optional<framework::ChildEvent> event = events.next()) {
    std::visit(Writer{refusal}, *event);
  }
}

}  // namespace kesto::desktop
