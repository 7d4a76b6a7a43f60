/*
 * Tracks, per conversation, one running answer and the requests still being prepared, each a
 * shared streamTask holding a stop_source. A Registration puts its task into preparing when built,
 * start() promotes it to running, and its destructor removes it. Tasks are matched by pointer
 * identity. Each method changes the map under streamMu but calls request_stop only after the lock
 * is released.
 */
#include "server/answer_registry.h"

#include <utility>

namespace kesto::server {

AnswerRegistry::Registration::Registration(AnswerRegistry& registry, std::string chatID)
    : registry_(registry), chatID_(std::move(chatID)), task_(std::make_shared<streamTask>()) {
  registry_.addPreparing(chatID_, task_);
}

AnswerRegistry::Registration::~Registration() { registry_.clear(chatID_, task_); }

void AnswerRegistry::Registration::start() const { registry_.start(chatID_, task_); }

AnswerRegistry::Registration AnswerRegistry::prepare(const std::string& chatID) {
  return Registration(*this, chatID);
}

void AnswerRegistry::addPreparing(const std::string& chatID,
                                  const std::shared_ptr<streamTask>& task) {
  common::MutexLock lock(streamMu);
  streamCancel[chatID].preparing.push_back(task);
}

void AnswerRegistry::start(const std::string& chatID, const std::shared_ptr<streamTask>& task) {
  std::shared_ptr<streamTask> previous;
  {
    common::MutexLock lock(streamMu);
    conversationStreams& streams = streamCancel[chatID];
    std::erase(streams.preparing, task);
    // The task moves from preparing to running, and whatever ran before is handed back so it can
    // be stopped below.
    previous = std::exchange(streams.running, task);
  }
  if (previous) previous->cancel.request_stop();
}

void AnswerRegistry::cancelRunning(const std::string& chatID) {
  std::shared_ptr<streamTask> running;
  {
    common::MutexLock lock(streamMu);
    auto it = streamCancel.find(chatID);
    if (it != streamCancel.end()) running = it->second.running;
  }
  if (running) running->cancel.request_stop();
}

void AnswerRegistry::clear(const std::string& chatID, const std::shared_ptr<streamTask>& task) {
  {
    common::MutexLock lock(streamMu);
    auto it = streamCancel.find(chatID);
    if (it != streamCancel.end()) {
      conversationStreams& streams = it->second;
      if (streams.running == task) streams.running.reset();
      std::erase(streams.preparing, task);
      // Dropping the entry once it holds nothing keeps finished conversations from piling up in
      // the map.
      if (!streams.running && streams.preparing.empty()) streamCancel.erase(it);
    }
  }
  // The stop is requested even when the task was not found, so a finished answer's token reads as
  // stopped.
  task->cancel.request_stop();
}

bool AnswerRegistry::cancel(const std::string& chatID) {
  std::vector<std::shared_ptr<streamTask>> tasks;
  {
    common::MutexLock lock(streamMu);
    auto it = streamCancel.find(chatID);
    if (it != streamCancel.end()) {
      tasks = it->second.preparing;
      if (it->second.running) tasks.push_back(it->second.running);
    }
  }
  for (const auto& task : tasks) task->cancel.request_stop();
  // False when the conversation has neither a running answer nor a preparing request.
  return !tasks.empty();
}

}  // namespace kesto::server
