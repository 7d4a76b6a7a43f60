/*
 * Encodes chat records to JSON, names their fields for reading them back, and holds two text
 * rules: building a default title and moving legacy reasoning out of an answer. The writeValue
 * overloads emit keys in a fixed order and nest messages and attachments through the library's
 * vector writer. describeFields registers the same keys with the record reader. Text is walked by
 * decoded code points, so multi-byte white space counts as space.
 */
#include "chats/chat_records.h"

#include "common/utf8.h"

namespace kesto::chats {

namespace json = base::json;

void writeValue(common::json::Writer& w, const Attachment& a) {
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

// thinking, model and attachments are written only when non-empty; the other keys always appear,
// even when empty.
void writeValue(common::json::Writer& w, const Message& m) {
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
    common::json::writeValue(w, m.Attachments);
  }
  w.key("created_at");
  w.string(m.CreatedAt);
  w.endObject();
}

void writeValue(common::json::Writer& w, const Chat& c) {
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
  common::json::writeValue(w, c.Messages);
  w.endObject();
}

namespace {

// `text` without its leading white space.
std::string_view trimLeftSpace(std::string_view text) {
  while (!text.empty()) {
    const common::DecodedRune d = common::decodeRune(text);
    if (!common::isSpace(d.rune)) break;
    text.remove_prefix(d.width);
  }
  return text;
}

}  // namespace

void describeFields(json::RecordFields& f, Attachment& out) {
  f.field("name", out.Name)
      .field("media_type", out.MediaType)
      .field("size", out.Size)
      .field("kind", out.Kind)
      .field("path", out.Path);
}

void describeFields(json::RecordFields& f, Message& out) {
  f.field("id", out.ID)
      .field("role", out.Role)
      .field("content", out.Content)
      .field("thinking", out.Thinking)
      .field("model", out.Model)
      .field("attachments", out.Attachments)
      .field("created_at", out.CreatedAt);
}

void describeFields(json::RecordFields& f, Chat& out) {
  f.field("id", out.ID)
      .field("title", out.Title)
      .field("model", out.Model)
      .field("created_at", out.CreatedAt)
      .field("updated_at", out.UpdatedAt)
      .field("messages", out.Messages);
}

std::string titleFrom(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  bool pendingBlank = false;
  while (!text.empty()) {
    const common::DecodedRune d = common::decodeRune(text);
    if (common::isSpace(d.rune)) {
      // A blank is owed only once text has begun, and it is paid only before the next non-space,
      // so leading and trailing space vanish: "  hi \n there " becomes "hi there".
      pendingBlank = !joined.empty();
    } else {
      if (pendingBlank) joined.push_back(' ');
      pendingBlank = false;
      joined.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  static constexpr size_t kTitleRunes = 24;
  if (common::runeCount(joined) <= kTitleRunes) return joined;
  // Keeps the bytes of the first 24 code points, so a multi-byte character is never split before
  // the ellipsis is added.
  joined.resize(common::prefixBytes(joined, kTitleRunes));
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
  // Without <think>, everything before </think> is reasoning. With it, any text ahead of the tag
  // stays in the content, joined to what follows </think>. Only the first </think> counts.
  if (const size_t open = before.find(kOpen); open != std::string_view::npos) {
    reasoning = before.substr(open + kOpen.size());
    remainder.append(before.substr(0, open));
  }
  remainder.append(after);
  // reasoning is a view into m.Content, so Thinking must be copied out before Content is
  // overwritten. remainder is a separate string for the same reason.
  m.Thinking = std::string(common::trimSpace(reasoning));
  // "<think>plan</think>\n answer" leaves Thinking "plan" and Content "answer"; only leading space
  // is cut here, so trailing space stays.
  m.Content = std::string(trimLeftSpace(remainder));
  return true;
}

}  // namespace kesto::chats
