// The runtime's HTTP API: the stores, the engine manager and the route table
// behind one guard.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "chats/chat_store.h"
#include "common/mutex.h"
#include "common/result.h"
#include "documents/document_reader.h"
#include "documents/document_text_cache.h"
#include "engine/manager.h"
#include "http/request.h"
#include "http/router.h"
#include "models/store.h"
#include "server/answer_registry.h"
#include "server/answer_seams.h"
#include "server/answer_stream.h"
#include "server/listener.h"
#include "server/settings_store.h"

namespace kesto::server {

struct Options {
  std::string Version;
  std::string Token;  // empty: no token check
  std::string Home;   // the data folder; stored attachment paths are relative to it
  models::Store& Models;
  engine::Manager& Engine;
  // Takes the text out of attached documents; shared, kept by start-up.
  const documents::DocumentReader& Documents;
  // KESTO_DEV_ORIGIN as read at start: one more page origin that may call the API.
  std::string DevOrigin;
  // The answer stream's engine call and clock; what is left empty is the real one.
  AnswerSeams Seams = {};
};

class App {
 public:
  // Opens the chat store, then the settings store, and registers the routes.
  // Creates no folder, opens no socket, starts nothing.
  static common::Result<std::unique_ptr<App>> New(Options opts);

  // Serves on `listen` until `ctx` is stopped, then shuts down gracefully.
  common::Status Run(std::stop_token ctx, const std::string& listen);
  // The same on a socket taken earlier; the connections that waited for it
  // are the first it answers.
  common::Status Run(std::stop_token ctx, Listener& listener);

  // The guard and the router: what the HTTP server calls for every request.
  void middleware(http::Request& r, http::ResponseWriter& w) const;

 private:
  App(Options opts, std::unique_ptr<chats::chatStore> chats,
      std::unique_ptr<settingsStore> settings);
  void routes();

  void health(http::Request& r, http::ResponseWriter& w);
  void getSettings(http::Request& r, http::ResponseWriter& w);
  void updateSettings(http::Request& r, http::ResponseWriter& w);
  void listModels(http::Request& r, http::ResponseWriter& w);
  void pullModel(http::Request& r, http::ResponseWriter& w);
  void pullVision(http::Request& r, http::ResponseWriter& w);
  void deleteModel(http::Request& r, http::ResponseWriter& w);
  void listChats(http::Request& r, http::ResponseWriter& w);
  void createChat(http::Request& r, http::ResponseWriter& w);
  void getChat(http::Request& r, http::ResponseWriter& w);
  void getAttachmentPreview(http::Request& r, http::ResponseWriter& w);
  void renameChat(http::Request& r, http::ResponseWriter& w);
  void deleteChat(http::Request& r, http::ResponseWriter& w);
  void chatMessage(http::Request& r, http::ResponseWriter& w);
  void regenerateMessage(http::Request& r, http::ResponseWriter& w);
  void stopStream(http::Request& r, http::ResponseWriter& w);

  // The answer for `chat`, whose last message is the user turn, under the
  // route's `registration`, which it starts once the reply exists. `routeSave` is the
  // route's own change, which the answer is prepared beside: no byte goes out
  // before it is on disk, and when its save fails, `refuse` answers in place
  // of the stream. A stop before the answer runs ends it with its empty reply.
  void streamAnswer(http::ResponseWriter& w, const chats::Chat& chat, const models::Model& model,
                    const AnswerRegistry::Registration& registration, RouteSave routeSave);
  // Removes the files a send stored before it gave up, and the
  // conversation's folder when the conversation is gone: a delete meanwhile
  // may have removed the folder before this send made it again.
  void removeRequestFiles(const std::string& chatID,
                          const std::vector<chats::Attachment>& stored) const;

  Options opts;
  // The text of stored documents, kept between answers.
  documents::DocumentTextCache documentTexts;
  http::Router mux;
  std::unique_ptr<chats::chatStore> chats;
  std::unique_ptr<settingsStore> settings;
  AnswerRegistry answers;
  AnswerSeams answerSeams;
};

}  // namespace kesto::server
