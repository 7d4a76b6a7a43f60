/*
 * Turns stored chat messages into the engine's message list and fits that list into the model's
 * context. Each stored message becomes one engine message: plain text when it has no images, with
 * any document text appended to its content, or a part list (text first, then image data URLs)
 * when it has images. Files are found through storedFilePath under the data folder `home`.
 * Trimming estimates each message's cost in code points and walks from the newest back against
 * contextBudget. When the newest alone is too large, trimMessageContent cuts its first text part.
 */
#include "server/prompt.h"

#include <algorithm>

#include "common/base64.h"
#include "common/files.h"
#include "common/utf8.h"
#include "documents/document_text.h"
#include "documents/truncate_runes.h"
#include "server/stored_paths.h"

namespace kesto::server {
namespace {

// A kind of "document" counts as a document. An empty kind falls back to the media type, so
// anything not starting with "image/" is a document. Any other non-empty kind, such as "image", is
// read as an image.
bool isDocument(const chats::Attachment& a) {
  return a.Kind == "document" || (a.Kind.empty() && a.MediaType.rfind("image/", 0) != 0);
}

// A path refused by storedFilePath and a file that cannot be read both return the same error, so
// the caller never sees the underlying reason. The stored media type goes into the data URL as it
// is.
common::Result<std::string> readImageDataURL(const std::string& home, const chats::Attachment& a) {
  const common::Error unreadable = common::FileSystem("读取会话图片失败");
  const std::optional<std::string> path = storedFilePath(home, a.Path);
  if (!path) return unreadable;
  auto data = common::readFile(*path);
  if (!data) return unreadable;
  return "data:" + a.MediaType + ";base64," + common::base64Encode(*data);
}

common::Result<std::string> documentText(const std::string& home, const chats::Attachment& a,
                                         documents::DocumentTextCache& documents,
                                         std::stop_token stop) {
  std::optional<std::string> path = storedFilePath(home, a.Path);
  // A record pointing outside the data folder reads as a file that is gone.
  if (!path) path = common::joinPath(home, "attachments/.missing");
  // The stop token reaches the shared cache's extraction, so a cancelled build ends inside it.
  return documents.extractDocument(*path, a.Name, std::move(stop));
}

}  // namespace

common::Result<PromptBuild> buildPromptMessages(const std::string& home,
                                                const std::vector<chats::Message>& stored,
                                                documents::DocumentTextCache& documents,
                                                std::stop_token stop) {
  PromptBuild build;
  // Every loop pass either adds exactly one message or returns, so the output has one entry per
  // stored message.
  build.messages.reserve(stored.size());
  for (const chats::Message& m : stored) {
    // Only role and content are carried over; other fields of the stored message are not sent.
    if (m.Attachments.empty()) {
      build.messages.push_back({m.Role, m.Content});
      continue;
    }
    std::string text = m.Content;
    std::vector<engine::ContentPart> images;
    for (const chats::Attachment& a : m.Attachments) {
      if (isDocument(a)) {
        auto extracted = documentText(home, a, documents, stop);
        // The first failing attachment ends the whole build with its error, and no partial list is
        // returned.
        if (!extracted) return extracted.error();
        // Document blocks are appended after the content in attachment order, for example "看看"
        // followed by documentPrompt(name, text).
        text += documents::documentPrompt(a.Name, *extracted);
        continue;
      }
      auto url = readImageDataURL(home, a);
      if (!url) return url.error();
      images.push_back({"image_url", "", engine::ImageURL{std::move(url).value()}});
      build.hasImages = true;
    }
    // A message whose attachments were all documents stays a plain string.
    if (images.empty()) {
      build.messages.push_back({m.Role, std::move(text)});
      continue;
    }
    std::vector<engine::ContentPart> parts;
    parts.reserve(images.size() + 1);
    // The text part is added only when non-empty, so an image-only message with empty content
    // holds just its image parts.
    if (!text.empty()) parts.push_back({"text", std::move(text), std::nullopt});
    for (auto& image : images) parts.push_back(std::move(image));
    build.messages.push_back({m.Role, std::move(parts)});
  }
  return build;
}

// Plain text costs its code points plus 32, so 10 runes cost 42. A part list costs 32, plus every
// part's text, plus 1024 per image: 5 runes and two images cost 2085. Any other content costs 128.
int64_t contextMessageCost(const engine::Message& message) {
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    return static_cast<int64_t>(common::runeCount(*text)) + 32;
  }
  if (const auto* parts = std::get_if<std::vector<engine::ContentPart>>(&message.content)) {
    int64_t cost = 32;
    for (const auto& part : *parts) {
      cost += static_cast<int64_t>(common::runeCount(part.text));
      if (part.imageURL) cost += 1024;
    }
    return cost;
  }
  return 128;
}

// For 8192, the reserve is max(2048, 2048) = 2048, giving 6144. For 32768, the reserve is 8192,
// giving 24576. For 100, the reserve is 2048, giving −1948, which is raised to 1.
int64_t contextBudget(int64_t contextLength) {
  const int64_t reserve = std::max<int64_t>(contextLength / 4, 2048);
  return std::max<int64_t>(contextLength - reserve, 1);
}

engine::Content trimMessageContent(const engine::Content& content, int64_t max) {
  // A zero or negative budget still becomes a limit of 1.
  const size_t limit = static_cast<size_t>(std::max<int64_t>(max, 1));
  if (const auto* text = std::get_if<std::string>(&content))
    return documents::truncateRunes(*text, limit);
  if (const auto* parts = std::get_if<std::vector<engine::ContentPart>>(&content)) {
    // The parts are copied, so the input stays unchanged. Only the first non-empty text part is
    // cut; later text parts and images stay whole, so the result can still exceed `max`.
    std::vector<engine::ContentPart> copy = *parts;
    for (auto& part : copy) {
      if (part.text.empty()) continue;
      part.text = documents::truncateRunes(part.text, limit);
      break;
    }
    return copy;
  }
  return content;
}

TrimResult trimContextMessages(const std::vector<engine::Message>& messages,
                               int64_t contextLength) {
  TrimResult result;
  int64_t left = contextBudget(contextLength);
  const size_t count = messages.size();
  size_t firstTaken = count;  // messages [firstTaken, count) are taken
  // Messages are taken newest first while each one's cost fits what is left. The first one that
  // does not fit stops the walk, so an older, smaller message is never taken after a gap.
  for (size_t i = count; i-- > 0;) {
    const int64_t cost = contextMessageCost(messages[i]);
    if (cost <= left) {
      left -= cost;
      firstTaken = i;
      continue;
    }
    // This branch runs only when the newest message does not fit. It is sent alone, cut to the
    // whole budget, and every older message is dropped. `shortened` is set even when cutting
    // leaves the text unchanged, as when only the 32 overhead pushed it over.
    if (i == count - 1) {
      result.messages.push_back({messages[i].role, trimMessageContent(messages[i].content, left)});
      result.dropped = static_cast<int>(count - 1);
      result.shortened = true;
      return result;
    }
    // Message i and everything older go, so `dropped` is i + 1.
    result.dropped = static_cast<int>(i + 1);
    break;
  }
  // If every message fit, firstTaken is 0. For empty input it stays at count, giving an empty list
  // with nothing dropped.
  result.messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(firstTaken),
                         messages.end());
  return result;
}

}  // namespace kesto::server
