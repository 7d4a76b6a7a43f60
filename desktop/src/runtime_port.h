// A loopback port that is free at the moment of asking, for the runtime to bind.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace kesto::desktop {

// Binds a TCP socket to 127.0.0.1 port 0, reads the port the system chose
// and closes the socket again before returning, so the runtime can bind it.
// The error carries the launch step's prefix: "reserve runtime port failed: "
// or "resolve runtime port failed: ".
common::Result<uint16_t> reserveRuntimePort();

}  // namespace kesto::desktop
