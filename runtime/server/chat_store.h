// Every conversation of the runtime, in memory and in "chats.json".
//
// Every change is written to the file first and reaches memory only once the
// file is saved, so memory and file never disagree after a failed save.
// Records handed out are copies that later changes do not touch.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "server/chat_records.h"

namespace kesto::server {

// The store's error texts, which the routes answer as they stand.
inline constexpr std::string_view kChatNotFound = "会话不存在";
inline constexpr std::string_view kMessageNotFound = "消息不存在";
inline constexpr std::string_view kNothingToRegenerate = "当前没有可重新生成的回复";

class chatStore {
 public:
  // Loads `path`, migrating answers that still hold their reasoning inside the
  // content, and saves once when anything was migrated. A missing file is an
  // empty store. `clock` (nullptr: the system clock) must outlive the store.
  static base::Result<std::unique_ptr<chatStore>> open(std::string path,
                                                       const base::Clock* clock = nullptr);

  // Copies of all conversations, the most recently updated first.
  std::vector<Chat> list() const;
  // A copy of the conversation, or nothing when there is none with `id`.
  std::optional<Chat> get(std::string_view id) const;

  // A new untitled conversation for `model`, saved.
  base::Result<Chat> create(std::string model);
  // Adds `message` at the end, titles a still untitled conversation from a
  // user message, and sets updated_at.
  base::Status append(std::string_view id, Message message);
  // Replaces the first message with message.ID; updated_at stays.
  base::Status updateMessage(std::string_view id, Message message);
  // Sets the title, trimmed of white space; updated_at stays.
  base::Status rename(std::string_view id, std::string_view title);
  // Records the answering model and sets updated_at.
  base::Status setModel(std::string_view id, std::string model);
  // Drops the last reply when the conversation ends in a user message and its
  // assistant reply; gives the conversation as it now stands.
  base::Result<Chat> prepareRegenerate(std::string_view id);
  base::Status deleteChat(std::string_view id);

  // The current time in the stored form ("2026-12-16T07:31:41.5Z").
  std::string now() const;

  // Failures: kNotFound with kChatNotFound or kMessageNotFound,
  // kInvalidArgument with kNothingToRegenerate, kFileSystem with the file
  // system's text when the save failed (nothing changed then).

 private:
  // A published conversation never changes; a change publishes a new one, so
  // readers copy outside the lock and a writer copies only the conversation
  // it changes. Each keeps its member of "chats.json" as encoded when it was
  // published, so a save encodes only what changed.
  struct storedChat {
    Chat chat;
    std::string member;  // `  "id": {...}`, indented as inside the file's object
  };
  using chatMap = std::map<std::string, std::shared_ptr<const storedChat>, std::less<>>;

  // One conversation set to `next`, or removed when `next` is nullptr.
  struct pendingChange {
    std::string_view id;
    const storedChat* next;
  };

  chatStore(std::string path, const base::Clock* clock, chatMap chats);

  static std::shared_ptr<const storedChat> publish(std::string_view id, Chat chat);
  // Saves the store as it would be with `id` set to `next` (nullptr: removed),
  // then makes that the store's state. Needs writeMu.
  base::Status commit(std::string_view id, std::shared_ptr<const storedChat> next);
  // Writes "chats.json": the stored conversations with `change` applied when
  // given. Needs writeMu.
  base::Status saveLocked(const pendingChange* change = nullptr);
  // The stored conversation, or nullptr. Needs writeMu.
  const Chat* findLocked(std::string_view id) const;

  const base::SystemClock systemClock_;
  const base::Clock& clock_;
  const std::string path_;

  // Held by every change from its lookup through its save, so saves never
  // overlap. Readers do not take it: they see the last saved state.
  std::mutex writeMu;
  // Guards chats for readers; taken exclusively only to swap in a saved change.
  mutable std::shared_mutex mu;
  chatMap chats;
  size_t lastFileSize = 0;  // guarded by writeMu; sizes the next save's buffer
};

inline base::Result<std::unique_ptr<chatStore>> newChatStore(std::string path,
                                                             const base::Clock* clock = nullptr) {
  return chatStore::open(std::move(path), clock);
}

}  // namespace kesto::server
