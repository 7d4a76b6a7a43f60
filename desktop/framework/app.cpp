/*
 * Builds and runs the desktop application on a GtkApplication and one shared WebKit web context.
 * Builder::build checks the context, records the program's path and arguments, and files each
 * plugin's commands under "plugin:NAME|COMMAND" keys. App::run connects activate and runs the
 * loop. The first activate takes a hold, makes the web context, opens every configured window and
 * runs the setup hook; later activates only raise a window. Page commands reach Impl::dispatch
 * through each window's callback. Exits pass through requestExit, which flushes web storage before
 * releasing the hold, after which run either executes the program again or ends the process with
 * _exit.
 */
#include "framework/app.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "framework/asset_scheme.h"
#include "framework/capability.h"
#include "framework/glib_ptr.h"
#include "framework/origin.h"
#include "framework/paths.h"
#include "framework/plugins/app_plugin.h"
#include "framework/storage.h"
#include "framework/window.h"

namespace framework {
namespace {

// Long enough for a page's last writes on a busy machine, short enough that
// a page that does not answer does not keep the program from ending.
constexpr std::chrono::milliseconds kStorageFlushBound{3000};

}  // namespace

struct App::Impl {
  App* app = nullptr;
  Context context;
  SetupHook setup;
  WindowListener windowListener;
  InvokeHandler invokeHandler;
  RunCallback onRun;
  // Each key maps to the plugin that declared the command, which the permission check needs, and
  // to its handler.
  std::map<std::string, std::pair<Plugin*, CommandHandler>> commands;  // "plugin:NAME|COMMAND"
  // The asset origin, plus the development origin when there is one. These are given to every
  // window.
  std::vector<std::string> origins;
  std::string startBase;  // the page's root address
  std::filesystem::path self;
  std::vector<std::string> argv;

  GtkApplication* gtk = nullptr;
  GObjectPtr<WebKitWebContext> web;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Window>> closed;  // freed once their signals are done
  // Tells the first activate apart from a later start of the program, and tells run whether this
  // process ever came up.
  bool started = false;
  // Makes requestExit act only once, so the first code and restart flag are the ones kept.
  bool exiting = false;
  bool restart = false;
  int code = 0;

  void emit(const RunEvent& event) {
    if (onRun) onRun(*app, event);
  }

  // Plugin commands are found by full name and checked against the context's capabilities for this
  // window's label. Any other name goes to the application's handler, and a name nobody takes is
  // rejected. An exception thrown by any handler becomes a rejection carrying its message.
  void dispatch(const std::string& window, std::string name, nlohmann::json args,
                Responder responder, std::shared_ptr<ViewRef> view) {
    Invocation inv{std::move(name),      std::move(args), window, *app,
                   std::move(responder), std::move(view)};
    const std::string notFound = "Command " + inv.name + " not found";
    try {
      if (inv.name.rfind("plugin:", 0) == 0) {
        auto it = commands.find(inv.name);
        if (it == commands.end()) return inv.respond.reject(notFound);
        // The key was found, so a '|' exists. For example, "plugin:fs|read" gives "read".
        const std::string command = inv.name.substr(inv.name.find('|') + 1);
        if (!permits(context.capabilities, window, *it->second.first, command)) {
          return inv.respond.reject(inv.name + " not allowed on window \"" + window + "\"");
        }
        return it->second.second(inv);
      }
      // The application declares no permissions for its own commands, so every
      // window may invoke them.
      if (invokeHandler && invokeHandler(inv)) return;
      inv.respond.reject(notFound);
    } catch (const std::exception& e) {
      inv.respond.reject(std::string(e.what()));
    }
  }

  // The listener sees every event kind first. Only a destruction changes the window list.
  void onWindowEvent(Window& window, WindowEventKind kind) {
    if (windowListener) windowListener(window, WindowEvent{kind});
    if (kind != WindowEventKind::kDestroyed) return;
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if (it->get() == &window) {
        // Moving the unique_ptr into `closed` keeps the Window alive while this call, made from
        // that window's own signal, unwinds. The idle source frees it on a later loop turn.
        closed.push_back(std::move(*it));
        windows.erase(it);
        break;
      }
    }
    g_idle_add(
        [](gpointer data) -> gboolean {
          // One idle source is added per destruction. Whichever runs first clears them all, and
          // the rest find `closed` empty.
          static_cast<Impl*>(data)->closed.clear();
          return G_SOURCE_REMOVE;
        },
        this);
    // Closing the last window exits with code 0 and no restart.
    if (windows.empty()) requestExit(0, false);
  }

  void requestExit(int exitCode, bool andRestart) {
    if (exiting) return;
    exiting = true;
    code = exitCode;
    restart = andRestart;
    emit({RunEventKind::kExitRequested, code, restart});
    // What the pages wrote to their storage must be on disk before the loop
    // ends, also a write in the turn that asked for the exit.
    std::vector<WebKitWebView*> views;
    // The views are collected now, so windows destroyed during the flush are not waited on.
    for (const auto& w : windows) views.push_back(w->webView());
    // The hold taken in activate is released only once storage is flushed or kStorageFlushBound
    // has passed. Only then does the loop end.
    flushWebStorage(web.get(), views, kStorageFlushBound, [this] {
      g_application_release(G_APPLICATION(gtk));
      g_application_quit(G_APPLICATION(gtk));
    });
  }

  // Persistent data goes under the app data directory's "webview" folder. When that directory
  // cannot be resolved, the data manager is ephemeral and nothing the pages store survives the
  // process.
  WebKitWebContext* makeWebContext() {
    std::string dataDir;
    if (auto data = framework::appDataDir(context.identifier))
      dataDir = (*data / "webview").string();
    const char* cacheHome = g_get_user_cache_dir();
    const std::string cacheDir =
        (std::filesystem::path(cacheHome) / context.identifier / "webview").string();
    GObjectPtr<WebKitWebsiteDataManager> manager(
        dataDir.empty()
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                              "base-cache-directory", cacheDir.c_str(), nullptr));
    WebKitWebContext* created = webkit_web_context_new_with_website_data_manager(manager.get());
    // With only a development address there may be no asset table, and then no scheme is
    // registered.
    if (context.assets != nullptr) {
      registerAssetScheme(created, context.assetScheme, *context.assets, context.securityPolicy);
    }
    return created;
  }

  void openWindows() {
    // Page scripts are gathered once from all plugins and given to every window alike.
    std::vector<std::string> scripts;
    for (const auto& p : app->plugins_) {
      for (auto& s : p->pageScripts()) scripts.push_back(std::move(s));
    }
    for (const WindowConfig& config : context.windows) {
      Window::Setup ws;
      ws.app = app;
      ws.config = config;
      ws.url = startBase + (config.url.rfind('/', 0) == 0 ? config.url.substr(1) : config.url);
      ws.origins = origins;
      ws.scripts = scripts;
      ws.confirm = {context.productName, context.confirmButtons.cancel, context.confirmButtons.ok};
      // Captured by value, so each window's dispatch reports its own label.
      const std::string label = config.label;
      ws.dispatch = [this, label](std::string name, nlohmann::json args, Responder r,
                                  std::shared_ptr<ViewRef> view) {
        dispatch(label, std::move(name), std::move(args), std::move(r), std::move(view));
      };
      // The first plugin that accepts the address handles it. When none does, nothing happens.
      ws.openExternal = [this](const std::string& url) {
        for (const auto& p : app->plugins_) {
          if (p->openExternal(url)) return;
        }
      };
      ws.onEvent = [this](Window& w, WindowEventKind kind) { onWindowEvent(w, kind); };
      windows.push_back(Window::open(gtk, web.get(), std::move(ws)));
    }
  }

  static void activate(GApplication*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->started) {
      // Another start of the program: show the running one instead.
      if (!impl->windows.empty()) impl->windows.front()->present();
      return;
    }
    impl->started = true;
    // The hold keeps the loop running with no window open until requestExit releases it.
    g_application_hold(G_APPLICATION(impl->gtk));  // the loop ends when requestExit says so
    impl->web.reset(impl->makeWebContext());
    impl->openWindows();
    if (impl->setup) {
      common::Status status = impl->setup(*impl->app);
      if (!status) {
        std::fprintf(stderr, "Failed to setup app: %s\n", status.error().message().c_str());
        std::fflush(stderr);
        // _exit ends the process at once with 1, without running destructors or atexit handlers.
        _exit(1);
      }
    }
    impl->emit({RunEventKind::kReady});
  }

  // The bus name must be free before the new program asks for it.
  void releaseName() {
    // Once the loop has ended the application may have left the bus already.
    if (!g_application_get_is_registered(G_APPLICATION(gtk))) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk));
    if (bus == nullptr) return;
    // The call blocks with the default timeout. Any error is ignored, and the reply is only freed.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", context.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
};

App::App() : impl_(std::make_unique<Impl>()), pools_(std::make_unique<Pools>()) {
  // The back pointer lets Impl's callbacks and events reach the App.
  impl_->app = this;
}

App::~App() = default;

const Context& App::context() const { return impl_->context; }

common::Result<std::filesystem::path> App::appDataDir() const {
  return framework::appDataDir(impl_->context.identifier);
}

common::Result<std::filesystem::path> App::resourceDir() const { return framework::resourceDir(); }

const std::filesystem::path& App::executable() const { return impl_->self; }

Window* App::window(const std::string& label) const {
  for (const auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

// The function is copied to the heap and runs once, either at once when the caller owns the
// default main context or later from it. The destroy notify deletes the copy afterwards.
void App::runOnMain(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void App::exit(int code) {
  // Routing through runOnMain keeps requestExit, and with it the window list and the GTK calls, on
  // the main thread.
  runOnMain([this, code] { impl_->requestExit(code, false); });
}

void App::restart() {
  runOnMain([this] { impl_->requestExit(0, true); });
}

void App::run(RunCallback onRunEvent) {
  impl_->onRun = std::move(onRunEvent);
  g_signal_connect(impl_->gtk, "activate", G_CALLBACK(Impl::activate), impl_.get());
  // No command line is passed to GApplication; the saved argv is used only for a restart.
  const int status = g_application_run(G_APPLICATION(impl_->gtk), 0, nullptr);
  if (!impl_->started) {
    // Another instance runs and was raised, or the application never started.
    std::fflush(stdout);
    _exit(status);
  }
  // The kExit event and plugin shutdown both happen before the process is replaced or ended.
  impl_->emit({RunEventKind::kExit, impl_->code, impl_->restart});
  for (auto& p : plugins_) p->shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  if (impl_->restart) {
    impl_->releaseName();
    std::vector<char*> argv;
    // execv takes non-const char*, hence data() on the stored strings. The list ends with nullptr
    // as execv requires.
    for (auto& a : impl_->argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(impl_->self.c_str(), argv.data());
    // Reached only when execv fails, since a successful execv does not return.
    std::fprintf(stderr, "restart failed: cannot execute %s\n", impl_->self.c_str());
    std::fflush(stderr);
    _exit(1);
  }
  // Worker threads may still wait on a dialog or a child; nothing of theirs
  // must run once the loop is gone, so the process ends here.
  _exit(impl_->code);
}

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::onWindowEvent(WindowListener listener) {
  windowListener_ = std::move(listener);
  return *this;
}

Builder& Builder::invokeHandler(InvokeHandler handler) {
  invokeHandler_ = std::move(handler);
  return *this;
}

namespace {

// Each argument in that file ends with a NUL, so splitting on '\0' yields them in order. An
// unreadable file gives an empty list.
std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace

// Every check runs before anything is created, so an unusable context returns an error with no
// side effects.
common::Result<std::unique_ptr<App>> Builder::build(Context context) {
  if (!g_application_id_is_valid(context.identifier.c_str())) {
    return common::InvalidArgument("invalid application identifier \"" + context.identifier + "\"");
  }
  if (context.windows.empty()) return common::InvalidArgument("the context has no window");
  // Without a development address, the page can only come from the asset table, which then needs
  // both a table and a scheme.
  if (!context.devUrl && (context.assets == nullptr || context.assetScheme.empty())) {
    return common::InvalidArgument(
        "the context has neither an asset table and scheme nor a development address");
  }
  auto self = executablePath();
  if (!self) return self.error();

  std::unique_ptr<App> app(new App());
  App::Impl& impl = *app->impl_;
  impl.self = *self;
  impl.argv = ownArguments();
  if (impl.argv.empty()) impl.argv.push_back(impl.self.string());
  // The asset origin is allowed even when a development address is set. Only startBase switches to
  // that address.
  impl.origins.push_back(context.assetScheme + "://localhost");
  impl.startBase = context.assetScheme + "://localhost/";
  if (context.devUrl) {
    impl.origins.push_back(originOf(*context.devUrl));
    impl.startBase = *context.devUrl;
    // A development address without a trailing '/' gets one, so the window addresses can be
    // appended to it.
    if (impl.startBase.empty() || impl.startBase.back() != '/') impl.startBase += '/';
  }
  // Moved only after its scheme and development address have been read above.
  impl.context = std::move(context);
  impl.setup = std::move(setup_);
  impl.windowListener = std::move(windowListener_);
  impl.invokeHandler = std::move(invokeHandler_);

  // The built-in plugin comes first, so plugin<T>() finds it before any added plugin of a matching
  // type.
  app->plugins_.push_back(std::make_unique<AppPlugin>());
  for (auto& p : plugins_) app->plugins_.push_back(std::move(p));
  for (auto& p : app->plugins_) {
    for (auto& [command, handler] : p->commands()) {
      // Two plugins with the same name and command share a key, and the later one replaces the
      // earlier.
      impl.commands["plugin:" + p->name() + "|" + command] = {p.get(), std::move(handler)};
    }
  }
  impl.gtk = gtk_application_new(impl.context.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Plugins attach only after all commands are registered and the GtkApplication exists.
  for (auto& p : app->plugins_) p->attach(*app);
  return app;
}

}  // namespace framework
