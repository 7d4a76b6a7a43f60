// The program's entry and the hooks that tie the runtime's life to the window's.
#pragma once

#include "framework/app.h"
#include "framework/window.h"

namespace kesto::desktop {

// Builds the application with its plugins, hooks and commands and runs it;
// the process ends with the exit's code.
[[noreturn]] void run();

// Launches the runtime and keeps its RuntimeState as managed state.
framework::Status setup_app(framework::App& app);

// Stops the runtime when the window is destroyed.
void on_window_event(framework::Window& window, const framework::WindowEvent& event);

// Stops the runtime when an exit is requested; never prevents the exit.
void on_run_event(framework::App& app, const framework::RunEvent& event);

}  // namespace kesto::desktop
