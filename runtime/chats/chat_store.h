// Every conversation of the runtime, in memory and in "chats.json".
//
// Changes are saved by a writer of the store's own, as group commits: the
// changes that arrive while one save runs all go into the next. A caller is
// answered once the save that holds its change is on disk; readers see only
// what is on disk, so memory and file never disagree, also after a failed
// save. Records handed out are copies that later changes do not touch.
//
// A save writes the whole file but encodes only the conversations changed
// since the last one; the others it copies from the file it replaces, which
// holds them in the same form already.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "chats/chat_records.h"
#include "common/result.h"

namespace kesto::chats {

// The store's error texts, which the routes answer as they stand.
inline constexpr std::string_view kChatNotFound = "会话不存在";
inline constexpr std::string_view kMessageNotFound = "消息不存在";
inline constexpr std::string_view kNothingToRegenerate = "当前没有可重新生成的回复";

// A change the store has taken but may not have saved yet.
class PendingSave {
 public:
  struct outcome;
  explicit PendingSave(std::shared_ptr<outcome> o) : outcome_(std::move(o)) {}

  // Blocks until the save that holds the change has ended; its result.
  common::Status wait() const;
  // The result when that save has ended, else nothing; never blocks.
  std::optional<common::Status> poll() const;

 private:
  std::shared_ptr<outcome> outcome_;
};

// A conversation as one change left it. It never changes afterwards, so
// readers share it without copying it.
struct chatSnapshot {
  Chat chat;
  std::string json;  // `chat` as compact JSON, the form the routes answer with
};

class chatStore {
 public:
  // Loads `path`, migrating answers that still hold their reasoning inside the
  // content, and saves once when anything was migrated. A missing file is an
  // empty store. `clock` (nullptr: the system clock) must outlive the store.
  static common::Result<std::unique_ptr<chatStore>> open(std::string path,
                                                         const base::Clock* clock = nullptr);
  // Saves what was taken and not yet saved, then ends the writer.
  ~chatStore();
  chatStore(const chatStore&) = delete;
  chatStore& operator=(const chatStore&) = delete;

  // Copies of all conversations, the most recently updated first.
  std::vector<Chat> list() const;
  // The same order, shared: nothing is copied.
  std::vector<std::shared_ptr<const chatSnapshot>> listShared() const;
  // A copy of the conversation, or nothing when there is none with `id`.
  std::optional<Chat> get(std::string_view id) const;

  // Each change below returns once it is saved, with the save's failure.

  // A new untitled conversation for `model`, saved.
  common::Result<Chat> create(std::string model);
  // Adds `message` at the end, titles a still untitled conversation from a
  // user message, and sets updated_at.
  common::Status append(std::string_view id, Message message);
  // Replaces the first message with message.ID; updated_at stays.
  common::Status updateMessage(std::string_view id, Message message);
  // Sets the title, trimmed of white space; updated_at stays.
  common::Status rename(std::string_view id, std::string_view title);
  // Records the answering model and sets updated_at.
  common::Status setModel(std::string_view id, std::string model);
  // Drops the last reply when the conversation ends in a user message and its
  // assistant reply; gives the conversation as it now stands.
  common::Result<Chat> prepareRegenerate(std::string_view id);
  common::Status deleteChat(std::string_view id);

  // A change taken but perhaps not yet saved, and the conversation as it
  // left it.
  struct Queued {
    Chat chat;
    PendingSave saved;
  };

  // append, prepareRegenerate, updateMessage and setModel without waiting for
  // the save: the checks are made at once, later changes build on this one,
  // and the save is shared with whatever else arrives meanwhile. With `after`,
  // the change is refused with that save's failure when it has failed, and
  // fails with it when it fails later. A streaming answer saves its growing
  // text this way.
  common::Result<Queued> queueAppend(std::string_view id, Message message,
                                     const PendingSave* after = nullptr);
  common::Result<Queued> queuePrepareRegenerate(std::string_view id);
  common::Result<PendingSave> queueUpdateMessage(std::string_view id, Message message);
  common::Result<PendingSave> queueSetModel(std::string_view id, std::string model);

  // The current time in the stored form ("2026-12-16T07:31:41.5Z").
  std::string now() const;

  // What the last successful save wrote of the file: bytes encoded anew, and
  // bytes of conversations it did not change, copied from the file before.
  struct SaveCounts {
    uint64_t encoded = 0;
    uint64_t copied = 0;
  };
  SaveCounts lastSaveCounts() const;

  // Failures: kNotFound with kChatNotFound or kMessageNotFound,
  // kInvalidArgument with kNothingToRegenerate, kFileSystem with the file
  // system's text when the save failed (nothing changed then; a change taken
  // while that save ran, which may build on it, fails with it).

 private:
  struct state;
  explicit chatStore(std::unique_ptr<state> s);

  std::unique_ptr<state> state_;
};

inline common::Result<std::unique_ptr<chatStore>> newChatStore(std::string path,
                                                               const base::Clock* clock = nullptr) {
  return chatStore::open(std::move(path), clock);
}

}  // namespace kesto::chats
