/*
 * Builds and runs the desktop application. GTK is set up, then the plugins, the setup hook, the
 * window hook and the command handler go onto a builder. The generated context is built on its own
 * large-stack thread before the app is built and run. setup_app launches the runtime and stores
 * its state in the app, where the command handler and both stop hooks reach it through the app. A
 * failed context creation or build ends the process with code 101.
 */
#include "src/app.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "framework/plugins/child_process_plugin.h"
#include "framework/plugins/dialog_plugin.h"
#include "framework/plugins/opener_plugin.h"
#include "framework/plugins/process_plugin.h"
#include "framework/plugins/updater_plugin.h"
#include "src/commands.h"
#include "src/manifest.h"
#include "src/sidecar.h"

namespace kesto::desktop {
namespace {

// 8 MiB, the stack size given to the context-building thread.
constexpr size_t kContextStackBytes = size_t{8} * 1024 * 1024;

// The message is flushed to stderr before the process ends with code 101.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

// Carries the built context back from the thread; it stays empty when makeContext throws.
struct ContextJob {
  std::optional<framework::Context> context;
};

// The generated context is large; it is built on a thread with a stack of
// its own so that its creation does not depend on the main thread's limit.
framework::Context buildContextOnItsThread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer pthread_create
  // takes; every exception is caught inside it, since one leaving a thread's start routine would
  // end the process.
  const int err = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* running = static_cast<ContextJob*>(data);
        try {
          running->context = makeContext(embeddedAssets());
        } catch (...) {
          running->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  }
  pthread_setname_np(thread, "context-build");
  // Joining at once makes the build synchronous: job lives on this stack and is read only after
  // the thread has finished with it.
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    std::fflush(stderr);
    // Ends at once without running exit handlers, unlike fatal.
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

common::Status setup_app(framework::App& app) {
  // A launch failure is returned as it is, and no state is managed.
  common::Result<std::unique_ptr<RuntimeState>> state = launch_runtime(app);
  if (!state) return state.error();
  // invoke_handler reads this back through app.state<RuntimeState>().
  app.manage(std::shared_ptr<RuntimeState>(std::move(*state)));
  return common::Ok();
}

void on_window_event(framework::Window& window, const framework::WindowEvent& event) {
  // Every other window event kind is ignored.
  if (event.kind == framework::WindowEventKind::kDestroyed) stop_runtime(window.app());
}

void on_run_event(framework::App& app, const framework::RunEvent& event) {
  if (event.kind == framework::RunEventKind::kExitRequested) stop_runtime(app);
}

void run(const RunSettings& settings) {
  // Nobody may be reading the program's output; a closed pipe must not end it.
  std::signal(SIGPIPE, SIG_IGN);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "kesto: cannot open a display; start Kesto from a desktop session\n");
    std::exit(1);
  }

  framework::Builder builder;
  builder.plugin(std::make_unique<framework::DialogPlugin>())
      .plugin(std::make_unique<framework::OpenerPlugin>(
          framework::OpenerPlugin::Options{.linkHook = true, .launcher = {}}))
      .plugin(std::make_unique<framework::ProcessPlugin>())
      .plugin(std::make_unique<framework::ChildProcessPlugin>())
      .plugin(std::make_unique<framework::UpdaterPlugin>(framework::UpdaterPlugin::Options{
          .endpoints = {settings.updaterEndpoint}, .pubkey = settings.updaterPubkey}));
  builder.setup(setup_app).onWindowEvent(on_window_event).invokeHandler(invoke_handler);

  framework::Context context = buildContextOnItsThread();
  // The version comes from the settings and replaces the context's own.
  context.version = settings.version;
  common::Result<std::unique_ptr<framework::App>> app = builder.build(std::move(context));
  if (!app) fatal("error while running Kesto: " + app.error().message());
  (*app)->run(on_run_event);
}

}  // namespace kesto::desktop
