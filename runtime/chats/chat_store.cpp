#include "chats/chat_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "base/ids.h"
#include "base/json_record_reader.h"
#include "chats/indented_file.h"
#include "chats/replacement_file.h"
#include "common/file_descriptor.h"
#include "common/files.h"
#include "common/mutex.h"
#include "common/utf8.h"

namespace kesto::chats {
namespace {

// What a file looked like, as far as a write or a cut would change it.
struct fileMark {
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const fileMark& o) const {
    return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<fileMark> markOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return fileMark{st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

common::Error notFound(std::string_view text) { return common::NotFound(std::string(text)); }

// The title a user message gives a conversation that has none yet.
std::string automaticTitle(const Message& m) {
  if (!common::trimSpace(m.Content).empty() || m.Attachments.empty()) return titleFrom(m.Content);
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

// A published conversation never changes; a change publishes a new one, so
// readers share it and a writer copies only the conversation it changes.
// Each keeps its answer form as encoded when it was published, so a list
// encodes nothing; a save indents that form into the file's.
using chatMap = std::map<std::string, std::shared_ptr<const chatSnapshot>, std::less<>>;

// `scratch` takes the encoding and keeps its memory for the next one; the
// form is copied out at its own size, since a big store holds every
// conversation's at once.
std::shared_ptr<const chatSnapshot> publish(Chat chat, std::string& scratch) {
  scratch.clear();
  common::json::Writer w(scratch);
  writeValue(w, chat);
  auto stored = std::make_shared<chatSnapshot>();
  stored->json = std::string(scratch);
  stored->chat = std::move(chat);
  return stored;
}

std::shared_ptr<const chatSnapshot> publish(Chat chat) {
  std::string scratch;
  return publish(std::move(chat), scratch);
}

// Reads "chats.json" piece by piece into `loaded`, so that a big store never
// holds its whole text beside the records made of it; `fd` is left open on
// it. kNotFound when there is no file.
common::Status readStoreFile(const std::string& path, std::map<std::string, Chat>& loaded,
                             common::FileDescriptor& fd) {
  fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return common::errnoErrorOrNotFound("open", path, errno);
  bool readFailed = false;
  const base::json::ReadPiece read = [&](char* into, size_t room) -> common::Result<size_t> {
    for (;;) {
      const ssize_t n = ::read(fd.get(), into, room);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      readFailed = true;
      return common::errnoError("read", path, errno);
    }
  };
  common::Status s = base::json::readDocumentPieces(read, loaded);
  if (!s && !readFailed) return s.error().wrap("读取会话失败: ");
  return s;
}

}  // namespace

struct PendingSave::outcome {
  void finish(const common::Status& s) {
    {
      common::MutexLock lock(mu);
      done = true;
      result = s;
    }
    cv.notifyAll();
  }

  common::Mutex mu;
  common::CondVar cv;
  bool done GUARDED_BY(mu) = false;
  common::Status result GUARDED_BY(mu);
};

common::Status PendingSave::wait() const {
  common::MutexLock lock(outcome_->mu);
  while (!outcome_->done) outcome_->cv.wait(outcome_->mu);
  return outcome_->result;
}

std::optional<common::Status> PendingSave::poll() const {
  common::MutexLock lock(outcome_->mu);
  if (!outcome_->done) return std::nullopt;
  return outcome_->result;
}

struct chatStore::state {
  state(std::string p, const base::Clock* c, chatMap loaded)
      : clock(c != nullptr ? *c : systemClock),
        path(std::move(p)),
        saved(loaded),
        head(std::move(loaded)) {}

  // Sets `id` to `next` (nullptr: removed) in head and gives the save that
  // will hold the change.
  std::shared_ptr<PendingSave::outcome> takeLocked(std::string_view id,
                                                   std::shared_ptr<const chatSnapshot> next)
      REQUIRES(headMu);
  // The conversation as the latest change left it, or nullptr.
  const Chat* findLocked(std::string_view id) const REQUIRES(headMu) {
    const auto it = head.find(id);
    return it == head.end() ? nullptr : &it->second->chat;
  }
  // The writer: saves head whenever changes were taken, until closing.
  void run();
  // Writes "chats.json" with `all`. Only the writer (or open, before it runs).
  common::Status write(const chatMap& all);
  // One try at it; `reuse` copies the conversations that did not change from
  // the file last written. `copyFailed` tells that file failed us.
  common::Status writeOnce(const chatMap& all, bool reuse, bool& copyFailed);

  const base::SystemClock systemClock;
  const base::Clock& clock;
  const std::string path;

  // What is on disk. Readers copy from it; only the writer changes it.
  mutable common::SharedMutex savedMu;
  chatMap saved GUARDED_BY(savedMu);

  // Held by every change from its lookup until it is in head, never while a
  // save runs.
  common::Mutex headMu;
  common::CondVar wake;             // tells the writer that changes or closing came
  chatMap head GUARDED_BY(headMu);  // saved plus every change since
  // The save that will hold the changes taken since the writer last took
  // head; null when none was taken.
  std::shared_ptr<PendingSave::outcome> next GUARDED_BY(headMu);
  bool closing GUARDED_BY(headMu) = false;

  // A piece of the file's bytes on its way to the disk, kept across saves.
  std::string buffer;  // the writer's own
  // Where each conversation stands in the file last written, by the version
  // written. The writer's own.
  struct placement {
    std::shared_ptr<const chatSnapshot> stored;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::map<std::string, placement, std::less<>> placements;
  // The file at `path` as the store last wrote or read it, held open: the
  // next save copies from it, and its space and cached pages are given back
  // once that save is answered (`replaced`), not inside the rename that the
  // save's callers wait for. The writer's own.
  common::FileDescriptor written;
  common::FileDescriptor replaced;
  // How `written` looked when it was put in place. A file written to or cut
  // since no longer holds the store's bytes alone (an edit in place, a disk
  // tool), and nothing is copied from it.
  std::optional<fileMark> writtenMark;
  std::atomic<uint64_t> lastEncoded{0};
  std::atomic<uint64_t> lastCopied{0};
  std::thread writer;
};

std::shared_ptr<PendingSave::outcome> chatStore::state::takeLocked(
    std::string_view id, std::shared_ptr<const chatSnapshot> change) {
  const auto it = head.find(id);
  if (change == nullptr) {
    if (it != head.end()) head.erase(it);
  } else if (it == head.end()) {
    head.emplace(std::string(id), std::move(change));
  } else {
    it->second = std::move(change);
  }
  if (next == nullptr) {
    next = std::make_shared<PendingSave::outcome>();
    wake.notifyOne();
  }
  return next;
}

void chatStore::state::run() {
  for (;;) {
    chatMap snapshot;
    std::shared_ptr<PendingSave::outcome> taken;
    {
      common::MutexLock lock(headMu);
      while (next == nullptr && !closing) wake.wait(headMu);
      if (next == nullptr) return;
      snapshot = head;
      taken = std::move(next);
    }
    const common::Status s = write(snapshot);
    if (!s) {
      // Back to what is on disk. Changes taken meanwhile were checked against
      // the state that failed and may build on it, so they fail with it; all
      // of it under headMu, so that a change that follows one of them sees
      // the failure together with the state it left.
      common::MutexLock lock(headMu);
      common::ReaderLock readSaved(savedMu);  // this is the only writer: readers alone share it
      head = saved;
      taken->finish(s);
      if (next != nullptr) std::exchange(next, nullptr)->finish(s);
      continue;
    }
    {
      common::WriterLock lock(savedMu);
      saved.swap(snapshot);
    }
    // `snapshot` holds what was replaced; it is freed as the loop turns, after
    // readers were let in again.
    taken->finish(s);
    replaced.reset();
  }
}

common::Status chatStore::state::write(const chatMap& all) {
  bool copyFailed = false;
  const bool reuse = written.valid() && writtenMark && markOf(written.get()) == writtenMark;
  common::Status s = writeOnce(all, reuse, copyFailed);
  // The file last written was changed or cut behind our back: every
  // conversation is encoded anew.
  if (!s && copyFailed) s = writeOnce(all, false, copyFailed);
  // The caller tells a failed save from a missing record by the kind alone.
  if (!s) return common::FileSystem(s.error().message());
  return common::Ok();
}

common::Status chatStore::state::writeOnce(const chatMap& all, bool reuse, bool& copyFailed) {
  auto file = ReplacementFile::create(path);
  if (!file) return file.error();
  const common::WritePiece piece = [&](std::string_view bytes) { return file->write(bytes); };
  PieceOut out(piece, buffer);
  const auto at = [&] { return file->size() + out.buffered(); };
  uint64_t copied = 0;
  // Unchanged conversations that stood next to each other in the old file go
  // in one copy, the commas and line feeds between them included.
  struct span {
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t into = 0;
  };
  std::optional<span> run;
  auto copyRun = [&]() -> common::Status {
    if (!run) return common::Ok();
    const span r = *std::exchange(run, std::nullopt);
    if (common::Status s = out.finish(); !s) return s;
    copied += r.to - r.from;
    common::Status s = file->copy(written.get(), r.from, r.to - r.from);
    if (!s) copyFailed = true;
    return s;
  };
  std::map<std::string, placement, std::less<>> placed;

  // The shared writer's indented form of the whole map: a comma and a line
  // feed before each member after the first, the closing brace on a line of
  // its own, {} when there are none.
  out.push('{');
  bool first = true;
  std::string key;
  for (const auto& [id, stored] : all) {
    const std::string_view before = first ? "\n  " : ",\n  ";
    first = false;
    const auto old = reuse ? placements.find(id) : placements.end();
    if (old != placements.end() && old->second.stored == stored) {
      const placement& p = old->second;
      if (run && p.offset == run->to + before.size()) {
        run->to = p.offset + p.length;
      } else {
        if (common::Status s = copyRun(); !s) return s;
        out.append(before);
        run = span{p.offset, p.offset + p.length, at()};
      }
      placed.emplace_hint(placed.end(), id,
                          placement{stored, run->into + (p.offset - run->from), p.length});
      continue;
    }
    if (common::Status s = copyRun(); !s) return s;
    out.append(before);
    const uint64_t start = at();
    key.clear();
    common::json::appendQuoted(key, id);
    out.append(key);
    out.append(": ");
    appendIndented(out, stored->json, 1);
    placed.emplace_hint(placed.end(), id, placement{stored, start, at() - start});
  }
  if (common::Status s = copyRun(); !s) return s;
  out.append(first ? "}" : "\n}");
  const uint64_t encoded = at() - copied;
  if (common::Status s = out.finish(); !s) return s;
  auto committed = file->commit();
  if (!committed) return committed.error();
  placements.swap(placed);
  replaced = std::exchange(written, std::move(committed).value());
  writtenMark = markOf(written.get());
  lastEncoded = encoded;
  lastCopied = copied;
  return common::Ok();
}

chatStore::chatStore(std::unique_ptr<state> s) : state_(std::move(s)) {
  state_->writer = std::thread([st = state_.get()] { st->run(); });
}

chatStore::~chatStore() {
  {
    common::MutexLock lock(state_->headMu);
    state_->closing = true;
  }
  state_->wake.notifyOne();
  state_->writer.join();
}

common::Result<std::unique_ptr<chatStore>> chatStore::open(std::string path,
                                                           const base::Clock* clock) {
  std::map<std::string, Chat> loaded;
  bool migrated = false;
  common::FileDescriptor readFd;
  if (common::Status read = readStoreFile(path, loaded, readFd); !read) {
    if (!read.error().is(common::ErrorKind::kNotFound)) return read.error();
  } else {
    migrated = migrateLegacyThinking(loaded);
  }
  chatMap chats;
  // Each record leaves `loaded` as it is published, so the two never both
  // hold the whole store.
  std::string scratch;
  while (!loaded.empty()) {
    auto node = loaded.extract(loaded.begin());
    chats.emplace_hint(chats.end(), std::move(node.key()),
                       publish(std::move(node.mapped()), scratch));
  }
  auto s = std::make_unique<state>(std::move(path), clock, std::move(chats));
  // What was read was not written by this store: its form is not known to
  // be the store's, so the first save encodes everything. Held only so that
  // the first save's rename does not wait for its space to be given back.
  s->written = std::move(readFd);
  if (migrated) {
    common::ReaderLock lock(s->savedMu);  // uncontended: no thread has started yet
    if (common::Status saved = s->write(s->saved); !saved) return saved.error();
    s->replaced.reset();
  }
  return std::unique_ptr<chatStore>(new chatStore(std::move(s)));
}

std::string chatStore::now() const { return base::formatRFC3339(state_->clock.now()); }

chatStore::SaveCounts chatStore::lastSaveCounts() const {
  return {state_->lastEncoded.load(), state_->lastCopied.load()};
}

std::vector<Chat> chatStore::list() const {
  std::vector<Chat> out;
  for (const auto& shared : listShared()) out.push_back(shared->chat);
  return out;
}

std::vector<std::shared_ptr<const chatSnapshot>> chatStore::listShared() const {
  struct entry {
    base::Time updated;
    std::shared_ptr<const chatSnapshot> stored;
  };
  std::vector<entry> entries;
  {
    common::ReaderLock lock(state_->savedMu);
    entries.reserve(state_->saved.size());
    for (const auto& [id, stored] : state_->saved) entries.push_back({base::Time::min(), stored});
  }
  // By the instant, not the text: the stored form drops trailing zeros of the
  // fraction, so "…:05Z" would sort as newer than "…:05.5Z". A time that does
  // not parse counts as the oldest.
  for (entry& e : entries) {
    if (auto t = base::parseRFC3339(e.stored->chat.UpdatedAt); t) e.updated = t->time;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const entry& a, const entry& b) { return a.updated > b.updated; });
  std::vector<std::shared_ptr<const chatSnapshot>> out;
  out.reserve(entries.size());
  for (entry& e : entries) out.push_back(std::move(e.stored));
  return out;
}

std::optional<Chat> chatStore::get(std::string_view id) const {
  std::shared_ptr<const chatSnapshot> stored;
  {
    common::ReaderLock lock(state_->savedMu);
    const auto it = state_->saved.find(id);
    if (it == state_->saved.end()) return std::nullopt;
    stored = it->second;
  }
  return stored->chat;
}

common::Result<Chat> chatStore::create(std::string model) {
  Chat chat;
  chat.ID = base::randomID();
  chat.Title = std::string(kUntitled);
  chat.Model = std::move(model);
  std::shared_ptr<const chatSnapshot> stored;
  std::shared_ptr<PendingSave::outcome> pending;
  {
    common::MutexLock lock(state_->headMu);
    chat.CreatedAt = now();
    chat.UpdatedAt = chat.CreatedAt;
    const std::string id = chat.ID;
    stored = publish(std::move(chat));
    pending = state_->takeLocked(id, stored);
  }
  if (common::Status s = PendingSave(pending).wait(); !s) return s.error();
  return stored->chat;
}

common::Result<chatStore::Queued> chatStore::queueAppend(std::string_view id, Message message,
                                                         const PendingSave* after) {
  common::MutexLock lock(state_->headMu);
  if (after != nullptr) {
    if (std::optional<common::Status> r = after->poll(); r && !*r) return r->error();
  }
  const Chat* current = state_->findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  Chat next = *current;
  next.UpdatedAt = now();
  if (next.Title == kUntitled && message.Role == "user") next.Title = automaticTitle(message);
  next.Messages.push_back(std::move(message));
  auto stored = publish(std::move(next));
  PendingSave saved(state_->takeLocked(id, stored));
  return Queued{stored->chat, std::move(saved)};
}

common::Result<chatStore::Queued> chatStore::queuePrepareRegenerate(std::string_view id) {
  common::MutexLock lock(state_->headMu);
  const Chat* current = state_->findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  const auto& messages = current->Messages;
  const size_t n = messages.size();
  if (n < 2 || messages[n - 1].Role != "assistant" || messages[n - 2].Role != "user") {
    return common::InvalidArgument(std::string(kNothingToRegenerate));
  }
  Chat next = *current;
  next.Messages.pop_back();
  next.UpdatedAt = now();
  auto stored = publish(std::move(next));
  PendingSave saved(state_->takeLocked(id, stored));
  return Queued{stored->chat, std::move(saved)};
}

common::Result<PendingSave> chatStore::queueUpdateMessage(std::string_view id, Message message) {
  common::MutexLock lock(state_->headMu);
  const Chat* current = state_->findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  const auto& messages = current->Messages;
  const auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const Message& m) { return m.ID == message.ID; });
  if (found == messages.end()) return notFound(kMessageNotFound);
  Chat next = *current;
  next.Messages[static_cast<size_t>(found - messages.begin())] = std::move(message);
  return PendingSave(state_->takeLocked(id, publish(std::move(next))));
}

common::Result<PendingSave> chatStore::queueSetModel(std::string_view id, std::string model) {
  common::MutexLock lock(state_->headMu);
  const Chat* current = state_->findLocked(id);
  if (current == nullptr) return notFound(kChatNotFound);
  Chat next = *current;
  next.Model = std::move(model);
  next.UpdatedAt = now();
  return PendingSave(state_->takeLocked(id, publish(std::move(next))));
}

namespace {

common::Status waitFor(const common::Result<PendingSave>& pending) {
  if (!pending) return pending.error();
  return pending->wait();
}

}  // namespace

common::Status chatStore::append(std::string_view id, Message message) {
  auto queued = queueAppend(id, std::move(message));
  if (!queued) return queued.error();
  return queued->saved.wait();
}

common::Status chatStore::updateMessage(std::string_view id, Message message) {
  return waitFor(queueUpdateMessage(id, std::move(message)));
}

common::Status chatStore::setModel(std::string_view id, std::string model) {
  return waitFor(queueSetModel(id, std::move(model)));
}

common::Status chatStore::rename(std::string_view id, std::string_view title) {
  std::shared_ptr<PendingSave::outcome> pending;
  {
    common::MutexLock lock(state_->headMu);
    const Chat* current = state_->findLocked(id);
    if (current == nullptr) return notFound(kChatNotFound);
    Chat next = *current;
    next.Title = std::string(common::trimSpace(title));
    pending = state_->takeLocked(id, publish(std::move(next)));
  }
  return PendingSave(pending).wait();
}

common::Result<Chat> chatStore::prepareRegenerate(std::string_view id) {
  auto queued = queuePrepareRegenerate(id);
  if (!queued) return queued.error();
  if (common::Status s = queued->saved.wait(); !s) return s.error();
  return std::move(queued->chat);
}

common::Status chatStore::deleteChat(std::string_view id) {
  std::shared_ptr<PendingSave::outcome> pending;
  {
    common::MutexLock lock(state_->headMu);
    if (state_->findLocked(id) == nullptr) return notFound(kChatNotFound);
    pending = state_->takeLocked(id, nullptr);
  }
  return PendingSave(pending).wait();
}

}  // namespace kesto::chats
