#include "chats/chat_records.h"

#include <initializer_list>

#include "base/utf8.h"

namespace kesto::chats {

namespace json = base::json;

void writeValue(json::Writer& w, const Attachment& a) {
  w.beginObject();
  w.key("name");
  w.string(a.Name);
  w.key("media_type");
  w.string(a.MediaType);
  w.key("size");
  w.integer(a.Size);
  w.key("kind");
  w.string(a.Kind);
  w.key("path");
  w.string(a.Path);
  w.endObject();
}

void writeValue(json::Writer& w, const Message& m) {
  w.beginObject();
  w.key("id");
  w.string(m.ID);
  w.key("role");
  w.string(m.Role);
  w.key("content");
  w.string(m.Content);
  if (!m.Thinking.empty()) {
    w.key("thinking");
    w.string(m.Thinking);
  }
  if (!m.Model.empty()) {
    w.key("model");
    w.string(m.Model);
  }
  if (!m.Attachments.empty()) {
    w.key("attachments");
    json::writeValue(w, m.Attachments);
  }
  w.key("created_at");
  w.string(m.CreatedAt);
  w.endObject();
}

void writeValue(json::Writer& w, const Chat& c) {
  w.beginObject();
  w.key("id");
  w.string(c.ID);
  w.key("title");
  w.string(c.Title);
  w.key("model");
  w.string(c.Model);
  w.key("created_at");
  w.string(c.CreatedAt);
  w.key("updated_at");
  w.string(c.UpdatedAt);
  w.key("messages");
  json::writeValue(w, c.Messages);
  w.endObject();
}

namespace {

// The first failure of a record's field bindings, which run in field order.
base::Status firstError(std::initializer_list<base::Status> steps) {
  for (const base::Status& s : steps) {
    if (!s) return s;
  }
  return base::Ok();
}

// `text` without its leading white space.
std::string_view trimLeftSpace(std::string_view text) {
  while (!text.empty()) {
    const base::DecodedRune d = base::decodeRune(text);
    if (!base::isSpace(d.rune)) break;
    text.remove_prefix(d.width);
  }
  return text;
}

}  // namespace

base::Status decode(const json::Value& v, Attachment& out) {
  if (base::Status s = json::expectObject(v); !s) return s;
  return firstError({json::field(v, "name", out.Name), json::field(v, "media_type", out.MediaType),
                     json::field(v, "size", out.Size), json::field(v, "kind", out.Kind),
                     json::field(v, "path", out.Path)});
}

base::Status decode(const json::Value& v, Message& out) {
  if (base::Status s = json::expectObject(v); !s) return s;
  return firstError({json::field(v, "id", out.ID), json::field(v, "role", out.Role),
                     json::field(v, "content", out.Content),
                     json::field(v, "thinking", out.Thinking), json::field(v, "model", out.Model),
                     json::field(v, "attachments", out.Attachments),
                     json::field(v, "created_at", out.CreatedAt)});
}

base::Status decode(const json::Value& v, Chat& out) {
  if (base::Status s = json::expectObject(v); !s) return s;
  return firstError(
      {json::field(v, "id", out.ID), json::field(v, "title", out.Title),
       json::field(v, "model", out.Model), json::field(v, "created_at", out.CreatedAt),
       json::field(v, "updated_at", out.UpdatedAt), json::field(v, "messages", out.Messages)});
}

std::string titleFrom(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool pendingBlank = false;
  while (!text.empty()) {
    const base::DecodedRune d = base::decodeRune(text);
    if (base::isSpace(d.rune)) {
      pendingBlank = !joined.empty();
    } else {
      if (pendingBlank) joined.push_back(' ');
      pendingBlank = false;
      joined.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  static constexpr size_t kTitleRunes = 24;
  if (base::runeCount(joined) <= kTitleRunes) return joined;
  joined.resize(base::prefixBytes(joined, kTitleRunes));
  joined.append("…");
  return joined;
}

bool splitLegacyThinking(Message& m) {
  static constexpr std::string_view kOpen = "<think>";
  static constexpr std::string_view kClose = "</think>";
  const std::string_view content = m.Content;
  const size_t close = content.find(kClose);
  if (close == std::string_view::npos) return false;
  const std::string_view before = content.substr(0, close);
  const std::string_view after = content.substr(close + kClose.size());
  std::string_view reasoning = before;
  std::string remainder;
  if (const size_t open = before.find(kOpen); open != std::string_view::npos) {
    reasoning = before.substr(open + kOpen.size());
    remainder.append(before.substr(0, open));
  }
  remainder.append(after);
  m.Thinking = std::string(base::trimSpace(reasoning));
  m.Content = std::string(trimLeftSpace(remainder));
  return true;
}

}  // namespace kesto::chats
