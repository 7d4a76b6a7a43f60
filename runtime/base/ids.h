// Identifiers made by the runtime: 24 lower-case hex digits of 12 random bytes,
// or, when the random source fails, the decimal count of nanoseconds since 1970.
#pragma once

#include <string>
#include <string_view>

namespace kesto::base {

std::string randomID();

// `bytes` random bytes as lower-case hex; empty when the random source fails.
std::string randomHex(size_t bytes);

// Whether `id` has the form randomID gives (so it can name a folder safely).
bool isRuntimeID(std::string_view id);

}  // namespace kesto::base
