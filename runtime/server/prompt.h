// Turning a stored conversation into the engine's message list, and fitting
// that list into the model's context.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "chats/chat_records.h"
#include "common/result.h"
#include "documents/document_text_cache.h"
#include "engine/message.h"

namespace kesto::server {

struct PromptBuild {
  std::vector<engine::Message> messages;
  bool hasImages = false;  // an image part was made in any message
};

// One engine message per stored message, with the text of every document
// (kept by `documents` after its first extraction) and every image read
// again from the data folder `home`. Fails with the extractor's text, or
// "读取会话图片失败"; a stop ends it with the cancellation.
common::Result<PromptBuild> buildPromptMessages(const std::string& home,
                                                const std::vector<chats::Message>& stored,
                                                documents::DocumentTextCache& documents,
                                                std::stop_token stop = {});

// An estimate in code points: the text plus 32, 1024 for each image part.
int64_t contextMessageCost(const engine::Message& message);

// The context size less the larger of a quarter of it and 2048 (at least 1).
int64_t contextBudget(int64_t contextLength);

// `content` with its (first) text cut to `max` code points with the note.
engine::Content trimMessageContent(const engine::Content& content, int64_t max);

struct TrimResult {
  std::vector<engine::Message> messages;  // oldest first
  int dropped = 0;                        // left out from the start of the list
  bool shortened = false;                 // the newest message was cut
};

// The newest messages that fit the budget of `contextLength`; older ones go
// as a block, and only the newest is ever shortened.
TrimResult trimContextMessages(const std::vector<engine::Message>& messages, int64_t contextLength);

}  // namespace kesto::server
