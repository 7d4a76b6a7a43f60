// The answer stream's tests: what one onDelta call carries, and the
// server-sent line that brings a delta from llama-server.
#pragma once

#include <ostream>
#include <string>

namespace kesto::engine::testing {

struct Delta {
  std::string content;
  std::string thinking;
  bool operator==(const Delta&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Delta& d) {
  return os << "{content=\"" << d.content << "\", thinking=\"" << d.thinking << "\"}";
}

// `delta` as the first choice's delta, one "data:" line without its blank line.
inline std::string deltaLine(const std::string& delta) {
  return R"(data: {"choices":[{"index":0,"delta":)" + delta + "}]}";
}

}  // namespace kesto::engine::testing
