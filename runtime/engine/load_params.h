// What the engine is loaded with: the parameters that travel together from a
// request to the llama-server command line.
#pragma once

#include <cstdint>
#include <string>

namespace kesto::engine {

// What llama-server is started with. One process serves one set at a time; a
// request with another set replaces it.
struct LoadParams {
  std::string modelID;
  std::string modelPath;
  std::string visionPath;  // the vision projector; empty: none
  int64_t contextLength = 0;

  bool operator==(const LoadParams&) const = default;
};

}  // namespace kesto::engine
