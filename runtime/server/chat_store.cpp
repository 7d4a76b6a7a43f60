#include "server/chat_store.h"

#include <algorithm>

#include "base/files.h"
#include "base/ids.h"
#include "base/json_reader.h"
#include "base/utf8.h"

namespace kesto::server {
namespace {

base::Error notFound(std::string_view text) {
  return base::Error(base::ErrorKind::kNotFound, std::string(text));
}

// The title a user message gives a conversation that has none yet.
std::string automaticTitle(const Message& m) {
  if (!base::trimSpace(m.Content).empty() || m.Attachments.empty()) return titleFrom(m.Content);
  if (m.Attachments.front().Kind == "document") return titleFrom(m.Attachments.front().Name);
  return "图片对话";
}

bool migrateLegacyThinking(std::map<std::string, Chat>& chats) {
  bool changed = false;
  for (auto& [id, chat] : chats) {
    for (Message& m : chat.Messages) {
      if (m.Role == "assistant" && m.Thinking.empty() && splitLegacyThinking(m)) changed = true;
    }
  }
  return changed;
}

}  // namespace

chatStore::chatStore(std::string path, const base::Clock* clock, chatMap loaded)
    : clock_(clock != nullptr ? *clock : systemClock_),
      path_(std::move(path)),
      chats(std::move(loaded)) {}

base::Result<std::unique_ptr<chatStore>> chatStore::open(std::string path,
                                                         const base::Clock* clock) {
  std::map<std::string, Chat> loaded;
  bool migrated = false;
  auto data = base::readFile(path);
  if (!data) {
    if (!data.error().is(base::ErrorKind::kNotFound)) return data.error();
  } else {
    auto doc = base::json::parseDocument(*data);
    if (!doc) return doc.error().wrap("读取会话失败: ");
    if (base::Status s = base::json::decode(*doc, loaded); !s) {
      return s.error().wrap("读取会话失败: ");
    }
    migrated = migrateLegacyThinking(loaded);
  }
  chatMap chats;
  for (auto& [id, chat] : loaded) {
    chats.emplace_hint(chats.end(), id, publish(id, std::move(chat)));
  }
  std::unique_ptr<chatStore> store(new chatStore(std::move(path), clock, std::move(chats)));
  if (migrated) {
    std::lock_guard lock(store->writeMu);
    if (base::Status s = store->saveLocked(); !s) return s.error();
  }
  return store;
}

std::string chatStore::now() const { return base::formatRFC3339(clock_.now()); }

std::vector<Chat> chatStore::list() const {
  struct entry {
    base::Time updated;
    std::shared_ptr<const storedChat> stored;
  };
  std::vector<entry> entries;
  {
    std::shared_lock lock(mu);
    entries.reserve(chats.size());
    for (const auto& [id, stored] : chats) entries.push_back({base::Time::min(), stored});
  }
  // By the instant, not the text: the stored form drops trailing zeros of the
  // fraction, so "…:05Z" would sort as newer than "…:05.5Z". A time that does
  // not parse counts as the oldest.
  for (entry& e : entries) {
    if (auto t = base::parseRFC3339(e.stored->chat.UpdatedAt); t) e.updated = t->time;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const entry& a, const entry& b) { return a.updated > b.updated; });
  std::vector<Chat> out;
  out.reserve(entries.size());
  for (const entry& e : entries) out.push_back(e.stored->chat);
  return out;
}

std::optional<Chat> chatStore::get(std::string_view id) const {
  std::shared_ptr<const storedChat> stored;
  {
    std::shared_lock lock(mu);
    const auto it = chats.find(id);
    if (it == chats.end()) return std::nullopt;
    stored = it->second;
  }
  return stored->chat;
}

const Chat* chatStore::findLocked(std::string_view id) const {
  const auto it = chats.find(id);
  return it == chats.end() ? nullptr : &it->second->chat;
}

base::Result<Chat> chatStore::create(std::string model) {
  Chat chat;
  chat.ID = base::randomID();
  chat.Title = std::string(kUntitled);
  chat.Model = std::move(model);
  std::lock_guard lock(writeMu);
  chat.CreatedAt = now();
  chat.UpdatedAt = chat.CreatedAt;
  const std::string id = chat.ID;
  auto next = publish(id, std::move(chat));
  if (base::Status s = commit(id, next); !s) return s.error();
  return next->chat;
}

base::Status chatStore::append(std::string_view id, Message message) {
  std::lock_guard lock(writeMu);
  const Chat* current = findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  Chat next = *current;
  next.UpdatedAt = now();
  if (next.Title == kUntitled && message.Role == "user") next.Title = automaticTitle(message);
  next.Messages.push_back(std::move(message));
  return commit(id, publish(id, std::move(next)));
}

base::Status chatStore::updateMessage(std::string_view id, Message message) {
  std::lock_guard lock(writeMu);
  const Chat* current = findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  const auto& messages = current->Messages;
  const auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const Message& m) { return m.ID == message.ID; });
  if (found == messages.end()) return notFound(kMessageNotFound);
  Chat next = *current;
  next.Messages[static_cast<size_t>(found - messages.begin())] = std::move(message);
  return commit(id, publish(id, std::move(next)));
}

base::Status chatStore::rename(std::string_view id, std::string_view title) {
  std::lock_guard lock(writeMu);
  const Chat* current = findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  Chat next = *current;
  next.Title = std::string(base::trimSpace(title));
  return commit(id, publish(id, std::move(next)));
}

base::Status chatStore::setModel(std::string_view id, std::string model) {
  std::lock_guard lock(writeMu);
  const Chat* current = findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  Chat next = *current;
  next.Model = std::move(model);
  next.UpdatedAt = now();
  return commit(id, publish(id, std::move(next)));
}

base::Result<Chat> chatStore::prepareRegenerate(std::string_view id) {
  std::lock_guard lock(writeMu);
  const Chat* current = findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  const auto& messages = current->Messages;
  const size_t n = messages.size();
  if (n < 2 || messages[n - 1].Role != "assistant" || messages[n - 2].Role != "user") {
    return base::Error(base::ErrorKind::kInvalidArgument, std::string(kNothingToRegenerate));
  }
  Chat next = *current;
  next.Messages.pop_back();
  next.UpdatedAt = now();
  auto stored = publish(id, std::move(next));
  if (base::Status s = commit(id, stored); !s) return s.error();
  return stored->chat;
}

base::Status chatStore::deleteChat(std::string_view id) {
  std::lock_guard lock(writeMu);
  if (findLocked(id) == nullptr) return notFound(kChatNotFound);
  return commit(id, nullptr);
}

std::shared_ptr<const chatStore::storedChat> chatStore::publish(std::string_view id, Chat chat) {
  // The shared writer encodes the member inside a one-member object; what
  // lies between "{\n" and "\n}" is the member as the whole file holds it.
  std::string text;
  base::json::Writer w(text, 2);
  w.beginObject();
  w.key(id);
  writeValue(w, chat);
  w.endObject();
  auto stored = std::make_shared<storedChat>();
  stored->member = text.substr(2, text.size() - 4);
  stored->chat = std::move(chat);
  return stored;
}

base::Status chatStore::commit(std::string_view id, std::shared_ptr<const storedChat> next) {
  const auto it = chats.find(id);
  if (it == chats.end() && next == nullptr) return base::Ok();
  // Made before the save: once the file holds the change, swapping it in
  // must not be able to fail.
  chatMap::node_type added;
  if (it == chats.end()) {
    chatMap one;
    one.emplace(std::string(id), next);
    added = one.extract(one.begin());
  }
  const pendingChange change{id, next.get()};
  if (base::Status s = saveLocked(&change); !s) return s;
  chatMap::node_type removed;
  {
    std::unique_lock lock(mu);
    if (added) {
      chats.insert(std::move(added));
    } else if (next == nullptr) {
      removed = chats.extract(it);
    } else {
      it->second.swap(next);
    }
  }
  // `removed` and `next` now hold the replaced record; it is freed here,
  // after readers were let in again.
  return base::Ok();
}

base::Status chatStore::saveLocked(const pendingChange* change) {
  // The members come from the shared writer; joining them follows its
  // indented form: a comma and a line feed before each member after the
  // first, the closing brace on a line of its own, {} when there are none.
  // One buffer, sized from the last save, written with one call.
  std::string out;
  out.reserve(lastFileSize + lastFileSize / 8 + 4096);
  out.push_back('{');
  bool first = true;
  auto member = [&](const storedChat& stored) {
    out.append(first ? "\n" : ",\n");
    first = false;
    out.append(stored.member);
  };
  bool placed = change == nullptr;
  for (const auto& [key, stored] : chats) {
    if (!placed && change->id <= key) {
      placed = true;
      if (change->next != nullptr) member(*change->next);
      if (change->id == key) continue;
    }
    member(*stored);
  }
  if (!placed && change->next != nullptr) member(*change->next);
  out.append(first ? "}" : "\n}");

  if (base::Status s = base::writeFileAtomic(path_, out); !s) {
    // The caller tells a failed save from a missing record by the kind alone.
    return base::Error(base::ErrorKind::kFileSystem, s.error().message());
  }
  lastFileSize = out.size();
  return base::Ok();
}

}  // namespace kesto::server
