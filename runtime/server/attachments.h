// Files that users attach to messages: checked, stored under a fresh name in
// the conversation's folder, and described by the record the message keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json_record_reader.h"
#include "chats/chat_records.h"
#include "common/result.h"
#include "documents/document_text_cache.h"

namespace kesto::server {

// One attached file as the page sends it.
struct attachmentUpload {
  std::string Name;
  std::string MediaType;
  std::string Data;  // standard base64
};
void describeFields(base::json::RecordFields& f, attachmentUpload& out);

inline constexpr int64_t kMaxAttachmentBytes = int64_t{20} * 1024 * 1024;

// The stored extension of an accepted image media type (compared whole and
// case-sensitively), or nothing.
std::optional<std::string_view> imageExtension(std::string_view mediaType);

// Checks and stores one upload for conversation `chatID` under `home`; a
// document's text is taken through `documents`, which keeps it for the
// prompts to come. Failures carry the text the send route answers with; a
// stop while the text is taken removes the file and fails with the
// cancellation.
common::Result<chats::Attachment> saveAttachment(const std::string& home, std::string_view chatID,
                                                 const attachmentUpload& upload,
                                                 documents::DocumentTextCache& documents,
                                                 std::stop_token stop = {});

// Removes the stored files of `attachments`; failures are ignored.
void removeStoredFiles(const std::string& home, const std::vector<chats::Attachment>& attachments);

// Removes the folder of conversation `chatID` with everything in it; failures
// are ignored, since a folder left behind only costs disk space.
void removeConversationFolder(const std::string& home, const std::string& chatID);

}  // namespace kesto::server
