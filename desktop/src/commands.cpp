/*
 * Serves the page's two commands. runtime_connection answers from the managed RuntimeState, and
 * pick_local_attachment runs the picker and answers later from its callback. Each result is
 * written as compact JSON.
 */
#include "src/commands.h"

#include "common/json_writer.h"
#include "framework/app.h"
#include "src/picker.h"
#include "src/picker_dialog.h"

namespace kesto::desktop {

std::string to_json(const RuntimeConnection& connection) {
  std::string out;
  common::json::Writer w(out);
  w.beginObject();
  w.key("base_url");
  w.string(connection.base_url);
  w.key("token");
  w.string(connection.token);
  w.endObject();
  return out;
}

RuntimeConnection runtime_connection(const RuntimeState& state) {
  return {.base_url = state.base_url, .token = state.token};
}

void pick_local_attachment(framework::App& app, const framework::Responder& respond) {
  // respond is copied into the callback, which runs after this function has returned.
  pickLocalAttachmentThen(app, [respond](common::Result<PickResult> run) {
    // The outer result fails when the picker could not be opened. The inner one holds the picker's
    // own failure, a cancel as an empty value, or the attachment.
    if (!run) {
      respond.reject("打开文件选择器失败：" + run.error().message());
      return;
    }
    const PickResult& picked = *run;
    if (!picked) {
      respond.reject(picked.error().message());
    } else if (!picked->has_value()) {
      respond.resolveEncoded("null");
    } else {
      respond.resolveEncoded(to_json(**picked));
    }
  });
}

bool invoke_handler(framework::Invocation& invocation) {
  if (invocation.name == "runtime_connection") {
    const std::shared_ptr<RuntimeState> state = invocation.app.state<RuntimeState>();
    if (!state) {
      invocation.respond.reject(
          "command runtime_connection: no managed value for its parameter state");
    } else if (std::optional<std::string> refused = state->refusal->text()) {
      // The page shows a rejection's text where it would show its wait's end.
      invocation.respond.reject(*refused);
    } else {
      invocation.respond.resolveEncoded(to_json(runtime_connection(*state)));
    }
    // Reports the command as handled even when it was rejected, so the framework does not also
    // answer that it was not found.
    return true;
  }
  if (invocation.name == "pick_local_attachment") {
    pick_local_attachment(invocation.app, invocation.respond);
    return true;
  }
  return false;
}

}  // namespace kesto::desktop
