// The built-in model catalogue: one entry with its install state, as the
// page receives it from GET /v1/models, and the fixed list of entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace kesto::models {

struct Model {
  std::string ID;
  std::string Name;
  std::string Provider;
  std::string Parameters;
  std::string Quantization;
  std::string Tier;  // "lite", "balanced", "pro", "reasoning", "flagship" or "legacy"
  std::string Recommendation;
  std::vector<std::string> Capabilities;
  bool SupportsImage = false;
  std::string VisionFilename{};  // empty without image support; never sent
  std::string VisionURL{};       // never sent
  std::string VisionSHA256{};    // never sent
  int64_t VisionSize = 0;        // sent only when above 0
  bool VisionInstalled = false;
  std::string Source;
  bool Recommended = false;
  std::string Description;
  std::string Filename;
  std::string DownloadURL;  // never sent
  std::string SHA256;       // never sent
  int64_t Size = 0;
  int64_t MinMemory = 0;
  int64_t ContextLength = 0;
  std::string License;
  bool Installed = false;
};

// The record in its declared field order, without the download details.
void writeValue(common::json::Writer& w, const Model& m);

// The seven entries in the order of every list, install state false.
const std::vector<Model>& catalog();

}  // namespace kesto::models
