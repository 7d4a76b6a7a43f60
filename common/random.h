// Bytes from the system's cryptographic random source, for secrets that
// must not be guessed (tokens, per-window keys).
#pragma once

#include <span>

namespace common {

// Fills the whole buffer from getrandom; 0, or the errno of the failure.
int fillRandom(std::span<unsigned char> buffer);

}  // namespace common
