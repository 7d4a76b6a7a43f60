// The program's entry and the hooks that tie the runtime's life to the window's.
#pragma once

#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "src/manifest.h"

namespace kesto::desktop {

// The settings a run takes from the manifest; the desktop tests run the
// program with an update service and a signing key of their own.
struct RunSettings {
  std::string version{kVersion};
  std::string updaterEndpoint{kUpdaterEndpoint};
  std::string updaterPubkey{kUpdaterPubkey};
};

// Builds the application with its plugins, hooks and commands and runs it;
// the process ends with the exit's code.
[[noreturn]] void run(const RunSettings& settings = {});

// Launches the runtime and keeps its RuntimeState as managed state.
common::Status setup_app(framework::App& app);

// Stops the runtime when the window is destroyed.
void on_window_event(framework::Window& window, const framework::WindowEvent& event);

// Stops the runtime when an exit is requested; never prevents the exit.
void on_run_event(framework::App& app, const framework::RunEvent& event);

}  // namespace kesto::desktop
