// One window of the application: a GTK window holding the web view that
// shows the page, locked to the page's own origins.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/bridge.h"
#include "framework/context.h"
#include "framework/script_dialog.h"

namespace framework {

class App;
enum class WindowEventKind;

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // The application the window belongs to.
  App& app() const { return *setup_.app; }
  GtkWindow* gtkWindow() const { return window_; }
  WebKitWebView* webView() const { return view_; }
  // Shows the window and gives it the focus.
  void present();

  struct Setup {
    App* app = nullptr;
    WindowConfig config;
    std::string url;                   // the start address
    std::vector<std::string> origins;  // where the main frame may go
    std::vector<std::string> scripts;  // injected at document start
    BridgeDispatch dispatch;
    ConfirmDialogTexts confirm;  // the page's confirm()
    // Gets every address the page may not open inside the program.
    std::function<void(const std::string&)> openExternal;
    std::function<void(Window&, WindowEventKind)> onEvent;
  };
  static std::unique_ptr<Window> open(GtkApplication* app, WebKitWebContext* context, Setup setup);

 private:
  explicit Window(Setup setup) : label_(setup.config.label), setup_(std::move(setup)) {}

  std::string label_;
  Setup setup_;
  GtkWindow* window_ = nullptr;  // owned by GTK until destroyed
  WebKitWebView* view_ = nullptr;
  int width_ = 0;
  int height_ = 0;

  friend struct WindowSignals;
};

}  // namespace framework
