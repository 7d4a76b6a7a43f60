// The desktop framework's start-up with the plugins the shell registers,
// on the same page as the bare program; reports when the page has loaded.
#include <webkit2/webkit2.h>

#include "desktop_bench_report.h"
#include "framework/app.h"
#include "framework/plugins/child_process_plugin.h"
#include "framework/plugins/dialog_plugin.h"
#include "framework/plugins/opener_plugin.h"
#include "framework/plugins/process_plugin.h"
#include "framework/window.h"

namespace bench {
// The table is stored by pointer in the context, so it must outlive the app.
const framework::AssetTable& pageAssets();
}

// The window's size and its URL, "index.html?case=idle", match the bare program's, so the two
// start-up lines compare like with like.
int main() {
  framework::Context context;
  context.productName = "Bench";
  context.version = "0";
  context.identifier = "bench.framework.startup";
  framework::WindowConfig window;
  window.label = "main";
  window.url = "index.html?case=idle";
  window.title = "Bench";
  window.width = 1180;
  window.height = 780;
  window.minWidth = 900;
  window.minHeight = 620;
  context.windows.push_back(window);
  context.securityPolicy = "default-src 'self'; script-src 'self'";
  context.assetScheme = "bench";
  context.assets = &bench::pageAssets();
  context.capabilities.push_back({"main", {"main"}, {"core:default", "opener:default"}});

  framework::Builder builder;
  builder.plugin(std::make_unique<framework::DialogPlugin>())
      .plugin(std::make_unique<framework::OpenerPlugin>(framework::OpenerPlugin::Options{true, {}}))
      .plugin(std::make_unique<framework::ProcessPlugin>())
      .plugin(std::make_unique<framework::ChildProcessPlugin>())
      .setup([](framework::App& app) {
        // The signal is connected in setup, once the "main" window exists; the App pointer rides
        // along as the callback's data.
        g_signal_connect(app.window("main")->webView(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                           if (event != WEBKIT_LOAD_FINISHED) return;
                           reportStartup("framework");
                           // The reported figure is written before the app exits with status 0.
                           static_cast<framework::App*>(data)->exit(0);
                         }),
                         &app);
        return common::Ok();
      });
  auto app = builder.build(std::move(context));
  // A failed build ends the program with 101 and no report line.
  if (!app) return 101;
  (*app)->run([](framework::App&, const framework::RunEvent&) {});
}
