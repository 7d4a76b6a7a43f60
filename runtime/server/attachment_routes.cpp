/*
 * Serves one stored image attachment of a message. The route looks up the conversation and parses
 * the index segment, then takes that attachment from the first message with the given id. It
 * answers with the file only when the record says image in both its kind and its media type. The
 * stored relative path is resolved under the home folder before it is read. Each refusal has its
 * own status: 404 for a missing conversation, attachment or file, and 400 for a bad index or path.
 */
#include <charconv>

#include "common/files.h"
#include "server/app.h"
#include "server/respond.h"
#include "server/stored_paths.h"

namespace kesto::server {
namespace {

// A base-10 integer with an optional sign, as a path segment carries it.
std::optional<long long> parseIndex(std::string_view text) {
  // A single leading '+' is dropped here because from_chars accepts only '-', so "+0" reads as 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A second sign such as "++0", or nothing left after the '+', is refused.
  if (text.empty() || text.front() == '+') return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow such as "99999999999999999999" and trailing text such as "1x" both end in nullopt, so
  // the route answers 400.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void App::getAttachmentPreview(http::Request& r, http::ResponseWriter& w) {
  static constexpr std::string_view kNoImage = "图片附件不存在";
  const std::optional<chats::Chat> chat = chats->get(r.pathValue("id"));
  if (!chat) {
    writeError(w, 404, chats::kChatNotFound);
    return;
  }
  const std::optional<long long> index = parseIndex(r.pathValue("index"));
  // "-1" parses but is refused here.
  if (!index || *index < 0) {
    writeError(w, 400, "附件索引无效");
    return;
  }
  const chats::Attachment* found = nullptr;
  for (const chats::Message& m : chat->Messages) {
    if (m.ID != r.pathValue("messageID")) continue;
    // Only the first message with a matching id is looked at; an index past its attachments leaves
    // found null, which gives 404 below.
    if (static_cast<unsigned long long>(*index) < m.Attachments.size()) {
      found = &m.Attachments[static_cast<size_t>(*index)];
    }
    break;
  }
  // Documents, and older records without a kind, are never served here.
  if (found == nullptr || found->Kind != "image" || found->MediaType.rfind("image/", 0) != 0) {
    writeError(w, 404, kNoImage);
    return;
  }
  const std::optional<std::string> path = storedFilePath(opts.Home, found->Path);
  if (!path) {
    writeError(w, 400, "附件路径无效");
    return;
  }
  // A record whose file is gone answers the same 404 as a missing attachment.
  auto data = common::readFile(*path);
  if (!data) {
    writeError(w, 404, kNoImage);
    return;
  }
  w.header().set("Content-Type", found->MediaType);
  w.header().set("Cache-Control", "no-store");
  // nosniff keeps browsers from guessing another type than the stored media type.
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(200);
  (void)w.write(*data);
}

}  // namespace kesto::server
