// Pieces of the answer stream that the routes and tests share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json_record_reader.h"
#include "base/result.h"
#include "chats/chat_store.h"
#include "engine/chat_stream.h"
#include "engine/load_params.h"
#include "engine/message.h"
#include "server/attachments.h"

namespace kesto::server {

// One running answer: cancelling it ends the generation. Entries of the
// registry are told apart by identity.
struct streamTask {
  std::stop_source cancel;
};

// What the answer stream calls out to; tests replace them.
struct AnswerSeams {
  using ChatFn = std::function<base::Status(std::stop_token stop, const engine::LoadParams& params,
                                            const std::vector<engine::Message>& messages,
                                            const engine::DeltaFn& onDelta)>;
  // The engine's chat completion (the engine manager's Chat by default).
  ChatFn chat;
  // The monotonic clock of the save throttle.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow;
};

// The change a route made for its answer, not yet seen saved, and how the
// route refuses when that save fails.
struct RouteSave {
  chats::PendingSave saved;
  std::function<void(const base::Error&)> refuse;
};

// The body of the send route.
struct chatMessageRequest {
  std::string Content;
  std::string Model;
  std::optional<attachmentUpload> Attachment;  // older single-file form
  std::vector<attachmentUpload> Attachments;
};
void describeFields(base::json::RecordFields& f, chatMessageRequest& out);

// Saves of the growing answer are at least this far apart.
inline constexpr std::chrono::milliseconds kAnswerSaveInterval{300};
inline constexpr size_t kMessageBodyLimit = size_t{60} * 1024 * 1024;
inline constexpr int64_t kMaxMessageAttachmentBytes = int64_t{40} * 1024 * 1024;
inline constexpr size_t kMaxMessageAttachments = 6;

}  // namespace kesto::server
