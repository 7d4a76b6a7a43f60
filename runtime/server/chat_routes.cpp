// The conversation routes: list, create, read, rename and delete.
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "server/app.h"
#include "server/attachments.h"
#include "server/request_bodies.h"
#include "server/respond.h"

namespace kesto::server {
namespace {

constexpr std::string_view kListOpen = "{\"chats\":[";
constexpr std::string_view kListSeparator = ",";
constexpr std::string_view kListClose = "]}\n";

}  // namespace

void App::listChats(http::Request&, http::ResponseWriter& w) {
  // The conversations are shared as published, each with its answer form
  // already encoded: the list sends those forms from where they lie, between
  // its own few bytes, so tens of megabytes are neither copied nor kept and
  // the first of them goes out at once.
  const auto all = chats->listShared();
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * all.size() + 1);
  pieces.push_back(kListOpen);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) pieces.push_back(kListSeparator);
    pieces.push_back(all[i]->json);
  }
  pieces.push_back(kListClose);
  writeEncodedJSON(w, 200, pieces);
}

void App::createChat(http::Request& r, http::ResponseWriter& w) {
  modelRequest body;  // the model is stored as sent: neither trimmed nor looked up
  if (!readJSONBody(r, body).ok() || body.Model.empty()) {
    writeError(w, 400, "请选择模型");
    return;
  }
  auto chat = chats->create(std::move(body.Model));
  if (!chat) {
    writeError(w, 500, chat.error().message());
    return;
  }
  writeJSON(w, 201, *chat);
}

void App::getChat(http::Request& r, http::ResponseWriter& w) {
  const auto chat = chats->get(r.pathValue("id"));
  if (!chat) {
    writeError(w, 404, chats::kChatNotFound);
    return;
  }
  writeJSON(w, 200, *chat);
}

void App::renameChat(http::Request& r, http::ResponseWriter& w) {
  // Both title checks come before the store is asked, so a bad title wins
  // over a conversation that does not exist.
  renameRequest body;
  if (!readJSONBody(r, body).ok() || common::trimSpace(body.Title).empty()) {
    writeError(w, 400, "会话名称不能为空");
    return;
  }
  if (common::runeCount(common::trimSpace(body.Title)) > 60) {
    writeError(w, 400, "会话名称不能超过 60 个字符");
    return;
  }
  if (common::Status s = chats->rename(r.pathValue("id"), body.Title); !s) {
    writeError(w, 404, s.error().message());
    return;
  }
  writeOK(w);
}

void App::deleteChat(http::Request& r, http::ResponseWriter& w) {
  const std::string id(r.pathValue("id"));
  if (common::Status s = chats->deleteChat(id); !s) {
    writeError(w, 404, s.error().message());
    return;
  }
  removeConversationFolder(opts.Home, id);
  writeOK(w);
}

}  // namespace kesto::server
