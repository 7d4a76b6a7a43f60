// A small application on the framework for its tests: the fixture page, a
// few commands of its own, and a recording opener. It prints what happens,
// one line each, for the test to read.
//   env PROBE_ID: the identifier; PROBE_URL: the window's start address.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/mutex.h"
#include "framework/app.h"
#include "framework/plugins/child_process_plugin.h"
#include "framework/plugins/dialog_plugin.h"
#include "framework/plugins/opener_plugin.h"
#include "framework/plugins/process_plugin.h"
#include "framework/window.h"

namespace probe {
const framework::AssetTable& fixtureAssets();
}

namespace {

// Held around each print and flush so that concurrent callers cannot interleave partial lines,
// which Probe::readLine reads one per newline.
common::Mutex printMu;

void say(const std::string& line) {
  common::MutexLock lock(printMu);
  std::fprintf(stdout, "%s\n", line.c_str());
  // Flushed each time because stdout is a pipe here, where the C library buffers by block and the
  // waiting test would otherwise see nothing.
  std::fflush(stdout);
}

const char* kindName(framework::WindowEventKind kind) {
  switch (kind) {
    case framework::WindowEventKind::kCloseRequested:
      return "close-requested";
    case framework::WindowEventKind::kDestroyed:
      return "destroyed";
    case framework::WindowEventKind::kFocused:
      return "focused";
    case framework::WindowEventKind::kUnfocused:
      return "unfocused";
    case framework::WindowEventKind::kResized:
      return "resized";
  }
  // Reached only for a value the switch does not name.
  return "?";
}

// Answers the fixture page's own commands: report prints a line, echo returns its arguments, fail
// rejects with the given text, later resolves from a pool thread, and stream sends events on the
// onEvent channel from a pool thread before resolving with "sent". Any other name returns false
// and is left unhandled here.
bool handle(framework::Invocation& inv) {
  if (inv.name == "report") {
    // For example args {what: "x", value: 3} print "report x 3"; value is printed as JSON, so a
    // string value keeps its quotes.
    say("report " + inv.args.value("what", "") + " " + inv.args["value"].dump());
    inv.respond.resolve(nullptr);
  } else if (inv.name == "echo") {
    inv.respond.resolve(inv.args);
  } else if (inv.name == "fail") {
    inv.respond.reject(inv.args.value("text", ""));
  } else if (inv.name == "later") {
    // The responder is copied out so the pool task can still resolve it after handle has returned.
    framework::Responder respond = inv.respond;
    const std::string text = inv.args.value("text", "");
    inv.app.pools().spawn([respond, text] { respond.resolve(text); });
  } else if (inv.name == "stream") {
    auto channel = inv.channel("onEvent");
    // The call came without an onEvent channel, so there is nothing to stream to; it still counts
    // as handled.
    if (!channel) {
      inv.respond.reject("no channel");
      return true;
    }
    // A missing count is 0: the task sends nothing and resolves with "sent" straight away.
    const int count = inv.args.value("count", 0);
    framework::Responder respond = inv.respond;
    inv.app.pools().spawn([channel = *channel, count, respond] {
      // Count 3 sends {i:1}, {i:2}, {i:3}, all before resolve is called.
      for (int i = 1; i <= count; ++i) channel.send({{"i", i}});
      respond.resolve("sent");
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  const char* id = std::getenv("PROBE_ID");
  const char* url = std::getenv("PROBE_URL");

  framework::Context context;
  context.productName = "Probe";
  context.version = "1.2.3";
  // Without PROBE_ID a fixed identifier is used, so the program also starts when run by hand;
  // Probe always sets both variables.
  context.identifier = id != nullptr ? id : "test.framework.probe";
  framework::WindowConfig window;
  window.label = "main";
  window.url = url != nullptr ? url : "index.html";
  // A non-ASCII title gives a test something to compare with the UTF-8 _NET_WM_NAME text that
  // x11_window.cpp reads back.
  window.title = "Probe · 测试窗口";
  window.width = 1180;
  window.height = 780;
  window.minWidth = 900;
  window.minHeight = 620;
  context.windows.push_back(window);
  // Scripts by scheme as well, so that a sandboxed frame (whose own origin
  // is opaque, so 'self' is nobody) runs the fixture's script.
  context.securityPolicy =
      "default-src 'self'; connect-src 'self' http://127.0.0.1:*; img-src 'self' data: blob:; "
      "style-src 'self' 'unsafe-inline'; script-src 'self' probe:";
  context.assetScheme = "probe";
  context.assets = &probe::fixtureAssets();
  context.confirmButtons = {"取消", "确定"};
  context.capabilities.push_back(
      {"main-capability", {"main"}, {"core:default", "opener:default", "process:default"}});

  framework::OpenerPlugin::Options opener;
  opener.linkHook = true;
  // Launches nothing: it prints "opened <address>" and reports success, so a test can see which
  // addresses were opened.
  opener.launcher = [](const std::string& address) {
    say("opened " + address);
    return common::Ok();
  };

  framework::Builder builder;
  builder.plugin(std::make_unique<framework::DialogPlugin>())
      .plugin(std::make_unique<framework::OpenerPlugin>(opener))
      .plugin(std::make_unique<framework::ProcessPlugin>())
      .plugin(std::make_unique<framework::ChildProcessPlugin>())
      .setup([](framework::App&) {
        say("setup");
        return common::Ok();
      })
      .onWindowEvent([](framework::Window& w, const framework::WindowEvent& e) {
        // Only close-requested and destroyed are printed; focus and resize events print nothing.
        if (e.kind == framework::WindowEventKind::kDestroyed ||
            e.kind == framework::WindowEventKind::kCloseRequested) {
          say("window " + w.label() + " " + kindName(e.kind));
        }
      })
      .invokeHandler(handle);
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "build failed: %s\n", app.error().message().c_str());
    // A distinct exit code for a failed build, which Probe::waitExit hands to the test.
    return 101;
  }
  (*app)->run([](framework::App&, const framework::RunEvent& e) {
    // Each stage of the run loop becomes one line, such as "run exit 0", which a test can await
    // with Probe::waitFor("run exit").
    switch (e.kind) {
      case framework::RunEventKind::kReady:
        say("run ready");
        break;
      case framework::RunEventKind::kExitRequested:
        say("run exit-requested " + std::to_string(e.code));
        break;
      case framework::RunEventKind::kExit:
        say("run exit " + std::to_string(e.code));
        break;
    }
  });
}
