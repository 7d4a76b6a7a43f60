/*
 * Handlers that read and change the runtime settings; both answer with the settings the store
 * holds after the call.
 */
#include "server/app.h"
#include "server/respond.h"

namespace kesto::server {

void App::getSettings(http::Request&, http::ResponseWriter& w) {
  writeJSON(w, 200, settings->get());
}

void App::updateSettings(http::Request& r, http::ResponseWriter& w) {
  static constexpr std::string_view kUnsupported = "上下文大小仅支持 8K、16K、32K 或 64K";
  // The value starts at 0, which isAllowedContextLength refuses. A bad body, a missing
  // context_length, or any unlisted size all get the same 400.
  runtimeSettings requested{0};
  if (!readJSONBody(r, requested).ok() || !isAllowedContextLength(requested.ContextLength)) {
    writeError(w, 400, kUnsupported);
    return;
  }
  // The file system's own words stay in no answer.
  if (!settings->set(requested.ContextLength).ok()) {
    writeError(w, 500, "保存本地设置失败");
    return;
  }
  writeJSON(w, 200, settings->get());
}

}  // namespace kesto::server
