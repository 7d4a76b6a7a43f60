// The bearer token the runtime is started with: "ks_" and 64 lower-case hex
// digits of 32 random bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "base/result.h"

namespace kesto::desktop {

// Fills the whole buffer with random bytes, or fails with the system's message.
using RandomFill = std::function<base::Status(std::span<unsigned char>)>;

// The system's random source (getrandom).
base::Status fill_system_random(std::span<unsigned char> buffer);

// A fresh token; fails when the random source does, since a predictable
// token would let any local program drive the runtime.
base::Result<std::string> make_runtime_token(const RandomFill& fill = fill_system_random);

// The token form for 32 given bytes.
std::string runtime_token_from_bytes(std::span<const unsigned char, 32> bytes);

}  // namespace kesto::desktop
