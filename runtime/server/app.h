// The runtime's HTTP API: the stores, the engine manager and the route table
// behind one guard.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "engine/manager.h"
#include "models/store.h"
#include "server/answer_stream.h"
#include "server/chat_store.h"
#include "server/documents/document_reader.h"
#include "server/documents/document_text_cache.h"
#include "server/http_request.h"
#include "server/router.h"
#include "server/settings_store.h"

namespace kesto::server {

struct Options {
  std::string Version;
  std::string Token;  // empty: no token check
  std::string Home;   // the data folder; stored attachment paths are relative to it
  models::Store& Models;
  engine::Manager& Engine;
  // Takes the text out of attached documents; shared, kept by start-up.
  const DocumentReader& Documents;
  // KESTO_DEV_ORIGIN as read at start: one more page origin that may call the API.
  std::string DevOrigin;
};

class App {
 public:
  // Opens the chat store, then the settings store, and registers the routes.
  // Creates no folder, opens no socket, starts nothing.
  static base::Result<std::unique_ptr<App>> New(Options opts);

  // Serves on `listen` until `ctx` is stopped, then shuts down gracefully.
  base::Status Run(std::stop_token ctx, const std::string& listen);

  // The guard and the router: what the HTTP server calls for every request.
  void middleware(Request& r, ResponseWriter& w) const;

  // Replaces the engine call and the clock of the answer stream (tests).
  void setAnswerSeams(AnswerSeams seams) { answerSeams = std::move(seams); }

 private:
  App(Options opts, std::unique_ptr<chatStore> chats, std::unique_ptr<settingsStore> settings);
  void routes();

  void health(Request& r, ResponseWriter& w);
  void getSettings(Request& r, ResponseWriter& w);
  void updateSettings(Request& r, ResponseWriter& w);
  void listModels(Request& r, ResponseWriter& w);
  void pullModel(Request& r, ResponseWriter& w);
  void pullVision(Request& r, ResponseWriter& w);
  void deleteModel(Request& r, ResponseWriter& w);
  void listChats(Request& r, ResponseWriter& w);
  void createChat(Request& r, ResponseWriter& w);
  void getChat(Request& r, ResponseWriter& w);
  void getAttachmentPreview(Request& r, ResponseWriter& w);
  void renameChat(Request& r, ResponseWriter& w);
  void deleteChat(Request& r, ResponseWriter& w);
  void chatMessage(Request& r, ResponseWriter& w);
  void regenerateMessage(Request& r, ResponseWriter& w);
  void stopStream(Request& r, ResponseWriter& w);

  // The answer for `chat`, whose last message is the user turn, under `task`,
  // which the caller registered and clears. `routeSave` is the route's own
  // change, which the answer is prepared beside: no byte goes out before it
  // is on disk, and when its save fails, `refuse` answers in place of the
  // stream.
  void streamAnswer(ResponseWriter& w, const Chat& chat, const models::Model& model,
                    const streamTask& task, RouteSave routeSave);
  // Records `task` as the conversation's running answer and cancels the one
  // before.
  std::shared_ptr<streamTask> registerStream(const std::string& chatID);
  // Removes the entry when it is still `task`, and cancels `task` in any case.
  void clearStream(const std::string& chatID, const std::shared_ptr<streamTask>& task);
  // Cancels the running answer of the conversation; false when there is none.
  bool cancelStream(const std::string& chatID);

  Options opts;
  // The text of stored documents, kept between answers.
  DocumentTextCache documentTexts;
  Router mux;
  std::unique_ptr<chatStore> chats;
  std::unique_ptr<settingsStore> settings;
  std::mutex streamMu;  // guards streamCancel
  std::map<std::string, std::shared_ptr<streamTask>, std::less<>> streamCancel;
  AnswerSeams answerSeams;
};

}  // namespace kesto::server
