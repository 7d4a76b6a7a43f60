// The bearer token the runtime is started with: "ks_" and 64 lower-case hex
// digits of 32 random bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "common/result.h"

namespace kesto::desktop {

// Fills the whole buffer with random bytes, or fails with the system's message.
using RandomFill = std::function<common::Status(std::span<unsigned char>)>;

// The system's random source (getrandom).
common::Status fillSystemRandom(std::span<unsigned char> buffer);

// A fresh token; fails when the random source does, since a predictable
// token would let any local program drive the runtime.
common::Result<std::string> makeRuntimeToken(const RandomFill& fill = fillSystemRandom);

// The token form for 32 given bytes.
std::string runtimeTokenFromBytes(std::span<const unsigned char, 32> bytes);

}  // namespace kesto::desktop
