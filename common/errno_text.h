// The system's text for an errno value, as it reads inside a sentence.
#pragma once

#include <string>

namespace common {

// "no such file or directory" for ENOENT: strerror's text with its first
// letter lower-cased, so callers can write "open x: " + errnoText(e).
std::string errnoText(int err);

}  // namespace common
