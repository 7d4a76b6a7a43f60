// The small bodies of the routes that read a field or two, and the fields
// each reads (base/json_record_reader.h).
#pragma once

#include <string>

#include "base/json_record_reader.h"

namespace kesto::server {

// Create, regenerate and the model routes: a catalogue id.
struct modelRequest {
  std::string Model;
};
void describeFields(base::json::RecordFields& f, modelRequest& out);

// Rename.
struct renameRequest {
  std::string Title;
};
void describeFields(base::json::RecordFields& f, renameRequest& out);

}  // namespace kesto::server
