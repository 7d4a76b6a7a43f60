// The runtime as the shell's child: launched with a fresh token and port,
// its output copied to the program's own streams, killed at the end.
#pragma once

#include <memory>

#include "common/result.h"
#include "framework/app.h"
#include "src/runtime_state.h"

namespace kesto::desktop {

// Creates the data folder, makes the token and port, starts kesto-runtime
// beside the executable and its output forwarding. Each failed step's text
// carries its prefix ("start runtime failed: ..."); a failed launch leaves
// no process behind.
common::Result<std::unique_ptr<RuntimeState>> launch_runtime(framework::App& app);

// Takes the runtime out of RuntimeState and kills it; a second call, or one
// after the runtime ended by itself, does nothing visible.
void stop_runtime(framework::App& app);

// Writes each event of the runtime's output to the program's own streams
// until the stream ends, and notes the runtime's end in `refusal`.
void forward_runtime_output(framework::ChildEvents events, RuntimeRefusal& refusal);

}  // namespace kesto::desktop
