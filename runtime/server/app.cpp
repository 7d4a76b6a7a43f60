/*
 * Builds the HTTP API object from its options and two JSON-file stores, binds each route to a
 * member handler, and serves until a stop token fires. New opens chats.json and then settings.json
 * under Home, and returns the first error before any App exists; only after construction are
 * routes registered. The constructor fills any empty answer seam with the engine manager's Chat or
 * the steady clock. Run runs serve() on its own thread and waits on a condition variable until
 * that thread finishes or the token is stopped; on a stop it calls shutdown and then joins.
 */
#include "server/app.h"

#include <optional>
#include <thread>

#include "common/files.h"
#include "common/mutex.h"
#include "http/server.h"
#include "server/respond.h"

namespace kesto::server {

App::App(Options o, std::unique_ptr<chats::chatStore> c, std::unique_ptr<settingsStore> s)
    : opts(std::move(o)),
      documentTexts(opts.Documents),
      chats(std::move(c)),
      settings(std::move(s)) {
  // Seams given in the options are kept as they are; only an empty chat or clock is replaced
  // below.
  answerSeams = opts.Seams;
  if (!answerSeams.chat) {
    engine::Manager& manager = opts.Engine;
    // The lambda holds a reference to the manager that Options refers to, so that manager must
    // outlive every use of answerSeams.chat.
    answerSeams.chat = [&manager](std::stop_token stop, const engine::LoadParams& params,
                                  const std::vector<engine::Message>& messages,
                                  const engine::DeltaFn& onDelta) {
      return manager.Chat(std::move(stop), params, messages, onDelta);
    };
  }
  if (!answerSeams.monotonicNow) {
    answerSeams.monotonicNow = [] { return std::chrono::steady_clock::now(); };
  }
}

common::Result<std::unique_ptr<App>> App::New(Options opts) {
  auto chats = chats::newChatStore(common::joinPath(opts.Home, "chats.json"));
  if (!chats) return chats.error();
  auto settings = newSettingsStore(common::joinPath(opts.Home, "settings.json"));
  if (!settings) return settings.error();
  std::unique_ptr<App> app(
      new App(std::move(opts), std::move(chats).value(), std::move(settings).value()));
  app->routes();
  return app;
}

void App::routes() {
  // Each bound handler captures this, so the route table is only valid while this App is alive.
  auto bind = [this](void (App::*handler)(http::Request&, http::ResponseWriter&)) {
    return [this, handler](http::Request& r, http::ResponseWriter& w) { (this->*handler)(r, w); };
  };
  mux.handle("GET", "/v1/health", bind(&App::health));
  mux.handle("GET", "/v1/settings", bind(&App::getSettings));
  mux.handle("PUT", "/v1/settings", bind(&App::updateSettings));
  mux.handle("GET", "/v1/models", bind(&App::listModels));
  mux.handle("POST", "/v1/models/pull", bind(&App::pullModel));
  mux.handle("POST", "/v1/models/pull-vision", bind(&App::pullVision));
  mux.handle("POST", "/v1/models/delete", bind(&App::deleteModel));
  mux.handle("GET", "/v1/chats", bind(&App::listChats));
  mux.handle("POST", "/v1/chats", bind(&App::createChat));
  mux.handle("GET", "/v1/chats/{id}", bind(&App::getChat));
  mux.handle("GET", "/v1/chats/{id}/messages/{messageID}/attachments/{index}",
             bind(&App::getAttachmentPreview));
  mux.handle("PATCH", "/v1/chats/{id}", bind(&App::renameChat));
  mux.handle("DELETE", "/v1/chats/{id}", bind(&App::deleteChat));
  mux.handle("POST", "/v1/chats/{id}/messages", bind(&App::chatMessage));
  mux.handle("POST", "/v1/chats/{id}/regenerate", bind(&App::regenerateMessage));
  mux.handle("POST", "/v1/chats/{id}/stop", bind(&App::stopStream));
}

common::Status App::Run(std::stop_token ctx, const std::string& listen) {
  auto listener = Listener::open(listen, !opts.Token.empty());
  if (!listener) return listener.error();
  return Run(std::move(ctx), **listener);
}

common::Status App::Run(std::stop_token ctx, Listener& listener) {
  listener.app_ = this;
  http::HttpServer& server = listener.server_;

  // What the serving thread leaves when serve() returns.
  struct servedOutcome {
    common::Mutex mu;
    common::CondVar cv;
    bool served GUARDED_BY(mu) = false;
    common::Status result GUARDED_BY(mu);
  } outcome;
  // The thread captures server and outcome by reference; both return paths join it, so those
  // locals outlive it.
  std::thread serving([&] {
    common::Status s = server.serve();
    common::MutexLock lock(outcome.mu);
    outcome.served = true;
    outcome.result = s;
    outcome.cv.notifyAll();
  });
  std::optional<common::Status> served;
  {
    // Declared before the lock: it must end after the lock is released, since
    // a running callback waits for that lock.
    std::stop_callback wake(ctx, [&] {
      common::MutexLock inner(outcome.mu);
      outcome.cv.notifyAll();
    });
    common::MutexLock lock(outcome.mu);
    while (!outcome.served && !ctx.stop_requested()) outcome.cv.wait(outcome.mu);
    // If serve has already returned when a stop arrives, its result is kept and shutdown is not
    // called.
    if (outcome.served) served = outcome.result;
  }
  if (served) {
    serving.join();
    return *served;
  }
  // After a stop, the shutdown status is returned and whatever serve later reports is discarded.
  common::Status shutdown = server.shutdown();
  serving.join();
  return shutdown;
}

void App::health(http::Request&, http::ResponseWriter& w) {
  const engine::EngineStatus status = opts.Engine.Status();
  // Always answers 200; an unavailable engine shows only in engine_available and engine_message.
  writeJSON(w, 200,
            common::json::MapObject()
                .set("status", "ready")
                .set("version", opts.Version)
                .set("engine_available", status.available)
                .set("engine_message", status.message)
                .set("active_model", status.activeModel));
}

}  // namespace kesto::server
