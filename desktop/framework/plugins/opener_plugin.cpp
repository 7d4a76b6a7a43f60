/*
 * Opens addresses with the system's default handler through a replaceable launcher, and answers
 * the opener's open_url command. openUrl refuses any address that isExternalAddress rejects before
 * the launcher runs. openExternal routes the navigation lock's refusals through openUrl.
 * pageScripts adds the link hook only when its option is on.
 */
#include "framework/plugins/opener_plugin.h"

#include <gio/gio.h>

#include "framework/glib_ptr.h"
#include "framework/origin.h"

namespace framework {

namespace {

common::Status launchWithSystem(const std::string& url) {
  GError* raw = nullptr;
  // On failure GIO fills raw. GErrorPtr frees it when the return leaves the branch, after its text
  // has been read.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return common::Internal("cannot open " + url + ": " + errorText(raw));
  }
  return common::Ok();
}

// A main-button click on a link that asks for a new window (target _blank,
// or Ctrl or Shift held) with an address the system can open, which the
// page has not handled itself: opened outside, the page stays.
constexpr const char* kLinkHook = R"JS((() => {
  if (window.top !== window) return;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    const anchor = path.find((node) => node instanceof HTMLAnchorElement);
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let protocol;
    try { protocol = new URL(anchor.href).protocol; } catch (e) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(protocol)) return;
    event.preventDefault();
    const bridge = window.__hostBridge;
    if (bridge) bridge.invoke("plugin:opener|open_url", { url: anchor.href }).catch(() => {});
  });
})();)JS";

}  // namespace

OpenerPlugin::OpenerPlugin(Options options) : options_(std::move(options)) {
  // With no launcher given, GIO's default handler is used.
  if (!options_.launcher) options_.launcher = launchWithSystem;
}

common::Status OpenerPlugin::openUrl(const std::string& url) {
  if (!isExternalAddress(url)) return common::InvalidArgument("Not allowed to open url " + url);
  return options_.launcher(url);
}

bool OpenerPlugin::openExternal(const std::string& url) {
  (void)openUrl(url);
  return true;
}

std::map<std::string, CommandHandler> OpenerPlugin::commands() {
  return {{"open_url", [this](Invocation& inv) {
             const auto url = inv.args.value("url", nlohmann::json());
             // A missing url, or one that is not text, is refused before any launch.
             if (!url.is_string()) return inv.respond.reject("open_url needs a url text");
             common::Status status = openUrl(url.get<std::string>());
             if (!status) return inv.respond.reject(status.error().message());
             inv.respond.resolve(nullptr);
           }}};
}

std::vector<std::string> OpenerPlugin::pageScripts() const {
  if (!options_.linkHook) return {};
  return {kLinkHook};
}

}  // namespace framework
