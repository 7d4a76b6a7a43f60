// The small bodies of the routes that read a field or two, and the fields
// each reads (base/json_record_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_record_reader.h"
#include "server/attachments.h"

namespace kesto::server {

// Create, regenerate and the model routes: a catalogue id.
struct modelRequest {
  std::string Model;
};
void describeFields(base::json::RecordFields& f, modelRequest& out);

// Send: the question, the model and the files with it.
struct chatMessageRequest {
  std::string Content;
  std::string Model;
  std::optional<attachmentUpload> Attachment;  // older single-file form
  std::vector<attachmentUpload> Attachments;
};
void describeFields(base::json::RecordFields& f, chatMessageRequest& out);

inline constexpr size_t kMessageBodyLimit = size_t{60} * 1024 * 1024;
inline constexpr int64_t kMaxMessageAttachmentBytes = int64_t{40} * 1024 * 1024;
inline constexpr size_t kMaxMessageAttachments = 6;

// Rename.
struct renameRequest {
  std::string Title;
};
void describeFields(base::json::RecordFields& f, renameRequest& out);

}  // namespace kesto::server
