// The answers of each conversation that run or are still being prepared:
// whom a stop reaches, and which answer a newer one takes over from.
#pragma once

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/mutex.h"

namespace kesto::server {

class AnswerRegistry {
  struct streamTask;

 public:
  // One request's place in the registry. It is removed, and its answer
  // cancelled, when the registration goes out of scope, on every way out of
  // the route.
  class Registration {
   public:
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Stopped by a stop of the conversation, by a newer answer that has
    // started, or when a save this answer needs has failed.
    std::stop_source cancel() const { return task_->cancel; }
    std::stop_token stopped() const { return task_->cancel.get_token(); }
    // Makes this the conversation's running answer and cancels the one
    // before: a newer answer takes over once it has started.
    void start() const;

   private:
    friend class AnswerRegistry;
    Registration(AnswerRegistry& registry, std::string chatID);

    AnswerRegistry& registry_;
    const std::string chatID_;
    const std::shared_ptr<streamTask> task_;
  };

  // A request of the conversation that is still checked and prepared: a stop
  // ends it, and it ends no other answer.
  Registration prepare(const std::string& chatID);
  // Cancels the running answer, whose reply a regenerate has just dropped.
  void cancelRunning(const std::string& chatID);
  // Cancels the running answer of the conversation and the requests being
  // prepared; false when there is none.
  bool cancel(const std::string& chatID);

 private:
  // Entries are told apart by identity.
  struct streamTask {
    std::stop_source cancel;
  };
  // The answers of one conversation: the running one, whose reply exists,
  // and the requests not yet that far.
  struct conversationStreams {
    std::shared_ptr<streamTask> running;
    std::vector<std::shared_ptr<streamTask>> preparing;
  };

  void addPreparing(const std::string& chatID, const std::shared_ptr<streamTask>& task);
  void start(const std::string& chatID, const std::shared_ptr<streamTask>& task);
  // Removes `task`'s entries, and cancels `task` in any case.
  void clear(const std::string& chatID, const std::shared_ptr<streamTask>& task);

  common::Mutex streamMu;
  std::map<std::string, conversationStreams, std::less<>> streamCancel GUARDED_BY(streamMu);
};

}  // namespace kesto::server
