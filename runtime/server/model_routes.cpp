// The model routes: the catalogue with its install state, deleting a model's
// files, and the two pulls with their NDJSON progress.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "models/catalog.h"
#include "models/store.h"
#include "server/app.h"
#include "server/pull_events.h"
#include "server/request_bodies.h"
#include "server/respond.h"

namespace kesto::server {

namespace {

constexpr std::string_view kBadRequest = "请求格式错误";

// The body's `model`, or nothing when the body is not a JSON object of that shape.
std::optional<std::string> modelIDFromBody(http::Request& r) {
  modelRequest body;
  if (!readJSONBody(r, body, kDefaultBodyLimit, base::json::NullBody::kRefused).ok()) {
    return std::nullopt;
  }
  return std::move(body.Model);
}

struct ModelList {
  std::vector<models::Model> models;
};

void writeValue(common::json::Writer& w, const ModelList& list) {
  w.beginObject();
  w.key("models");
  common::json::writeValue(w, list.models);
  w.endObject();
}

using PullOperation =
    std::function<common::Status(std::stop_token, const std::string&, const models::ProgressFn&)>;

// Percent of `completed` over `total`, divided first and truncated; not capped.
int64_t percentOf(int64_t completed, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int64_t>(static_cast<double>(completed) / static_cast<double>(total) * 100);
}

// Both pull routes: the download runs on this request and ends with it.
// `what` names the artifact in the log ("model", "vision").
void pullModelArtifact(http::ResponseWriter& w, http::Request& r, std::string_view what,
                       const PullOperation& pull) {
  std::optional<std::string> id = modelIDFromBody(r);
  if (!id) {
    writeError(w, 400, kBadRequest);
    return;
  }
  w.header().set("Content-Type", "application/x-ndjson");
  const std::stop_token gone = r.clientGone();
  PullEvents events(w);
  common::Status s = pull(gone, *id, [&events](const models::Progress& p) {
    events.progress(common::json::MapObject()
                        .set("type", "progress")
                        .set("percent", percentOf(p.Completed, p.Total))
                        .set("completed", p.Completed)
                        .set("total", p.Total));
  });
  if (!s) {
    // The reason also goes to the log, which outlasts the page's message; a
    // client that left is no failure: its pull resumes next time.
    if (!gone.stop_requested()) {
      base::logLine("pull " + std::string(what) + " " + *id + " failed: " + s.error().message());
    }
    events.last(common::json::MapObject().set("type", "error").set("error", s.error().message()));
    return;
  }
  events.last(common::json::MapObject().set("type", "done"));
}

}  // namespace

void App::pullModel(http::Request& r, http::ResponseWriter& w) {
  pullModelArtifact(
      w, r, "model",
      [this](std::stop_token stop, const std::string& id, const models::ProgressFn& progress) {
        return opts.Models.Pull(stop, id, progress);
      });
}

void App::pullVision(http::Request& r, http::ResponseWriter& w) {
  pullModelArtifact(
      w, r, "vision",
      [this](std::stop_token stop, const std::string& id, const models::ProgressFn& progress) {
        return opts.Models.PullVision(stop, id, progress);
      });
}

void App::listModels(http::Request&, http::ResponseWriter& w) {
  writeJSON(w, 200, ModelList{opts.Models.List()});
}

void App::deleteModel(http::Request& r, http::ResponseWriter& w) {
  std::optional<std::string> id = modelIDFromBody(r);
  if (!id) {
    writeError(w, 400, kBadRequest);
    return;
  }
  if (common::Status s = opts.Models.Delete(*id); !s) {
    writeError(w, 400, s.error().message());
    return;
  }
  // A running llama-server keeps the unlinked file open, and so its disk
  // space taken, until it ends. Stopped after the removal, so that no answer
  // can start it again on the deleted file in between.
  opts.Engine.stopIfServing(*id);
  writeOK(w);
}

}  // namespace kesto::server
