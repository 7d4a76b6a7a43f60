// The page's own commands: where the runtime listens, and the file picker.
#pragma once

#include <string>

#include "framework/command.h"
#include "src/runtime_state.h"

namespace kesto::desktop {

struct RuntimeConnection {
  std::string base_url;
  std::string token;
};

// Compact JSON with the keys in the record's order.
std::string to_json(const RuntimeConnection& connection);

// The application's command dispatcher: serves `runtime_connection` and
// `pick_local_attachment`, compared byte for byte; false for every other
// name, which the framework rejects as not found.
bool invoke_handler(framework::Invocation& invocation);

// The same two values for the whole program run.
RuntimeConnection runtime_connection(const RuntimeState& state);

// Runs the picker on the blocking pool and answers the invocation from
// there: the attachment, null when cancelled, or one failure text.
void pick_local_attachment(framework::App& app, const framework::Responder& respond);

}  // namespace kesto::desktop
