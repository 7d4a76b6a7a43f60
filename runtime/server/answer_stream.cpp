#include "server/answer_stream.h"

#include <system_error>
#include <thread>

#include "base/ids.h"
#include "common/json_writer.h"
#include "common/mutex.h"
#include "server/app.h"
#include "server/prompt.h"
#include "server/respond.h"

namespace kesto::server {

using common::json::MapObject;

namespace {

// The events of one answer, written while the client still reads them. The
// first byte waits until the route's own change is on disk: events are held
// meanwhile, so that the answer is prepared beside that save, and go out the
// moment it ends, whatever the answer is doing then (a model that takes
// seconds to load, a long document read). When the save fails, the route's
// refusal is answered in place of the stream and the answer is stopped.
class EventWriter {
 public:
  EventWriter(http::ResponseWriter& w, RouteSave routeSave, std::stop_source cancel)
      : w_(w), routeSave_(std::move(routeSave)), cancel_(std::move(cancel)) {
    if (routeSave_.saved.poll()) return;
    try {
      releaser_ = std::thread([this] { releaseWhenSaved(); });
    } catch (const std::system_error&) {
      // Without a thread to spare, the held events go out with the next one.
    }
  }
  // Whatever is held goes out (or the refusal) before the response ends.
  ~EventWriter() {
    if (releaser_.joinable()) releaser_.join();
    common::MutexLock lock(mu_);
    (void)open(true);
  }
  EventWriter(const EventWriter&) = delete;
  EventWriter& operator=(const EventWriter&) = delete;

  // An event that may be held while the route's save runs.
  void early(const MapObject& event) {
    common::MutexLock lock(mu_);
    held_.append(common::json::encodeLine(event));
    if (open(false)) flushHeld();
  }
  void send(const MapObject& event) {
    common::MutexLock lock(mu_);
    held_.append(common::json::encodeLine(event));
    if (open(true)) flushHeld();
  }
  void error(std::string_view text) {
    send(MapObject().set("type", "error").set("error", std::string(text)));
  }

 private:
  // On its own thread: the answer's task may be waiting for the engine.
  void releaseWhenSaved() {
    const common::Status saved = routeSave_.saved.wait();
    common::MutexLock lock(mu_);
    if (saved) {
      (void)open(false);
      return;
    }
    // The refusal itself is answered on the answer's task, at its next event
    // or its end; stopping the answer brings that on at once.
    cancel_.request_stop();
  }

  // True when events may go out; waits for the route's save when `wait`.
  bool open(bool wait) REQUIRES(mu_) {
    if (opened_) return true;
    if (refused_) return false;
    std::optional<common::Status> saved = routeSave_.saved.poll();
    if (!saved && wait) saved = routeSave_.saved.wait();
    if (!saved) return false;
    if (!*saved) {
      refused_ = true;
      held_.clear();
      cancel_.request_stop();
      routeSave_.refuse(saved->error());
      return false;
    }
    opened_ = true;
    flushHeld();
    return true;
  }
  void flushHeld() REQUIRES(mu_) {
    if (held_.empty()) return;
    const std::string lines = std::exchange(held_, std::string());
    if (!writable_) return;
    // A client that is gone only stops the events; the answer goes on.
    if (!w_.write(lines).ok() || !w_.flush().ok()) writable_ = false;
  }

  common::Mutex mu_;
  http::ResponseWriter& w_;  // written under mu_
  RouteSave routeSave_;      // its refusal is answered under mu_
  std::stop_source cancel_;
  std::string held_ GUARDED_BY(mu_);  // encoded lines not yet written
  bool opened_ GUARDED_BY(mu_) = false;
  bool refused_ GUARDED_BY(mu_) = false;
  bool writable_ GUARDED_BY(mu_) = true;
  std::thread releaser_;  // lets the held events out when the save ends
};

// The saves of one answer's assistant message. None is waited for but the
// last: a failure shows in the next one, since a save that fails takes the
// changes queued behind it down with it.
class AnswerSaves {
 public:
  AnswerSaves(chats::chatStore& store, std::string chatID)
      : store_(store), chatID_(std::move(chatID)) {}

  // Appends the message to the conversation, behind `after`.
  common::Status start(const chats::Message& m, const chats::PendingSave& after) {
    auto queued = store_.queueAppend(chatID_, m, &after);
    if (!queued) return track(queued.error());
    return track(std::move(queued->saved));
  }
  // Queues the message as it now stands, unless an earlier save has failed.
  common::Status update(const chats::Message& m) {
    if (last_) {
      if (std::optional<common::Status> r = last_->poll(); r && !*r) return *r;
    }
    return track(store_.queueUpdateMessage(chatID_, m));
  }
  // Waits until everything queued is on disk.
  common::Status finish() const { return last_ ? last_->wait() : common::Ok(); }

 private:
  common::Status track(common::Result<chats::PendingSave> pending) {
    if (!pending) {
      // A failed save of our own undid what this change looked for; its text
      // says what went wrong.
      if (common::Status s = finish(); !s) return s;
      return pending.error();
    }
    last_ = std::move(*pending);
    return common::Ok();
  }

  chats::chatStore& store_;
  const std::string chatID_;
  std::optional<chats::PendingSave> last_;
};

}  // namespace

void App::streamAnswer(http::ResponseWriter& w, const chats::Chat& chat, const models::Model& model,
                       const AnswerRegistry::Registration& registration, RouteSave routeSave) {
  const std::stop_token cancelled = registration.stopped();
  w.header().set("Content-Type", "application/x-ndjson");
  const chats::PendingSave routeSaved = routeSave.saved;
  EventWriter events(w, std::move(routeSave), registration.cancel());
  chats::Message answer{base::randomID(), "assistant", "", "", model.ID, {}, chats->now()};
  AnswerSaves saves(*chats, chat.ID);
  // Stopped before it ran, the answer still leaves its empty reply, as any
  // stopped answer does: the question it was asked for stays answerable.
  auto endStopped = [&] {
    if (saves.start(answer, routeSaved)) (void)saves.finish();
  };
  events.early(MapObject().set("type", "loading"));

  int attachmentCount = 0;
  for (const chats::Message& m : chat.Messages)
    attachmentCount += static_cast<int>(m.Attachments.size());
  if (attachmentCount > 0) {
    events.early(MapObject().set("type", "preparing").set("attachment_count", attachmentCount));
  }

  auto built = buildPromptMessages(opts.Home, chat.Messages, documentTexts, cancelled);
  // A stop while the answer is still being prepared ends it quietly.
  if (cancelled.stop_requested()) return endStopped();
  if (!built) {
    events.error(built.error().message());
    return;
  }

  const int64_t contextLength = settings->get().ContextLength;
  const TrimResult trimmed = trimContextMessages(built->messages, contextLength);
  if (trimmed.dropped > 0 || trimmed.shortened) {
    events.early(MapObject()
                     .set("type", "context_truncated")
                     .set("dropped_messages", trimmed.dropped)
                     .set("shortened_latest", trimmed.shortened)
                     .set("context_length", contextLength));
  }
  events.early(MapObject().set("type", "generating"));

  // The model was installed when the route checked; it may have gone since.
  auto modelPath = opts.Models.Path(model.ID);
  if (!modelPath) {
    events.error(modelPath.error().message());
    return;
  }
  std::string visionPath;
  if (built->hasImages) {
    auto vision = opts.Models.VisionPath(model.ID);
    if (!vision) {
      events.error(vision.error().message());
      return;
    }
    visionPath = std::move(vision).value();
  }
  if (cancelled.stop_requested()) return endStopped();

  // The answer's own saves are not waited for while it streams: each is
  // shared with whatever else arrives meanwhile, and the next one supersedes
  // it. Only the last, before `done`, is waited for.
  if (common::Status s = saves.start(answer, routeSaved); !s) {
    events.error(s.error().message());
    return;
  }
  registration.start();

  std::string answerBuffer;
  std::string thinkingBuffer;
  auto lastSave = answerSeams.monotonicNow();
  auto save = [&]() -> common::Status {
    answer.Content = answerBuffer;
    answer.Thinking = thinkingBuffer;
    lastSave = answerSeams.monotonicNow();
    return saves.update(answer);
  };
  const engine::DeltaFn onDelta = [&](std::string_view content,
                                      std::string_view thinking) -> common::Status {
    if (!thinking.empty()) {
      thinkingBuffer.append(thinking);
      events.send(MapObject().set("type", "thinking").set("content", std::string(thinking)));
    }
    if (!content.empty()) {
      answerBuffer.append(content);
      events.send(MapObject().set("type", "message").set("content", std::string(content)));
    }
    if (answerSeams.monotonicNow() - lastSave >= kAnswerSaveInterval) return save();
    return common::Ok();
  };

  // A stop that came while the reply was being made ends the answer here.
  const common::Status result =
      cancelled.stop_requested()
          ? common::Status(common::Cancelled())
          : answerSeams.chat(cancelled, {model.ID, *modelPath, visionPath, contextLength},
                             trimmed.messages, onDelta);
  if (!result) {
    // The partial text is on disk before the stream ends.
    if (save()) (void)saves.finish();
    // Our own stop decides, not the kind of failure: a read cut by our stop
    // looks like any broken read.
    if (!cancelled.stop_requested()) events.error(result.error().message());
    return;
  }
  common::Status saved = save();
  // Taken right behind the text, so that both usually share one save.
  auto modelSet = saved ? chats->queueSetModel(chat.ID, model.ID)
                        : common::Result<chats::PendingSave>(saved.error());
  if (saved) saved = saves.finish();
  if (!saved) {
    // A regenerate that dropped this reply has stopped the answer as well.
    if (!cancelled.stop_requested()) events.error(saved.error().message());
    return;
  }
  if (modelSet) (void)modelSet->wait();
  events.send(MapObject().set("type", "done").set("message", answer));
}

}  // namespace kesto::server
