// The application: built once from a context and its plugins and hooks, it
// runs the GTK main loop, opens the context's windows on the page, answers
// the page's commands and ends the process with the exit's code.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/plugin.h"
#include "framework/pools.h"
#include "framework/state.h"

namespace framework {

class Window;

enum class WindowEventKind { kCloseRequested, kDestroyed, kFocused, kUnfocused, kResized };
struct WindowEvent {
  WindowEventKind kind;
};

enum class RunEventKind {
  kReady,          // windows are open and the setup hook has run
  kExitRequested,  // the last window closed, or an exit or restart was asked for
  kExit,           // the loop has ended; the process ends next
};
struct RunEvent {
  RunEventKind kind;
  int code = 0;          // kExitRequested, kExit: the code the process ends with
  bool restart = false;  // kExitRequested, kExit: the program starts anew after
};

using SetupHook = std::function<common::Status(App&)>;
using WindowListener = std::function<void(Window&, const WindowEvent&)>;
// Returns false when the name is none of the application's commands.
using InvokeHandler = std::function<bool(Invocation&)>;
using RunCallback = std::function<void(App&, const RunEvent&)>;

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const;

  // Runs the loop until the application exits, then ends the process with
  // the exit's code (or starts the program anew after a restart). A second
  // start of the same identifier raises the running window and ends with 0.
  [[noreturn]] void run(RunCallback onRunEvent);

  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return state_.get<T>();
  }

  Pools& pools() { return *pools_; }

  template <typename T>
  T* plugin() const {
    for (const auto& p : plugins_) {
      if (auto* typed = dynamic_cast<T*>(p.get())) return typed;
    }
    return nullptr;
  }

  common::Result<std::filesystem::path> appDataDir() const;
  common::Result<std::filesystem::path> resourceDir() const;
  // The program as resolved at start, which a restart executes.
  const std::filesystem::path& executable() const;

  // The window with that label, or null. Main thread only.
  Window* window(const std::string& label) const;

  // Runs the function on the main thread (now, when called there).
  void runOnMain(std::function<void()> fn);

  // Ask for an exit with that code, or a restart; from any thread. The
  // exit-requested event runs first, web storage is written out, then the
  // loop ends.
  void exit(int code);
  void restart();

 private:
  friend class Builder;
  friend class AppLoop;
  App();

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  ManagedState state_;
  std::unique_ptr<Pools> pools_;
};

class Builder {
 public:
  Builder();
  ~Builder();

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& onWindowEvent(WindowListener listener);
  Builder& invokeHandler(InvokeHandler handler);

  // The application, or the reason the context cannot make one.
  common::Result<std::unique_ptr<App>> build(Context context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  WindowListener windowListener_;
  InvokeHandler invokeHandler_;
};

}  // namespace framework
