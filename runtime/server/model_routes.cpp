// The model routes: the catalogue with its install state, deleting a model's
// files, and the two pulls with their NDJSON progress.
#include <string>
#include <vector>

#include "models/model.h"
#include "server/app.h"
#include "server/respond.h"

namespace kesto::server {

namespace {

constexpr std::string_view kBadRequest = "请求格式错误";

// The body's `model`, or nothing when the body is not a JSON object of that shape.
std::optional<std::string> modelIDFromBody(Request& r) {
  auto body = readJSONBody(r);
  if (!body || !body->is_object()) return std::nullopt;
  std::string id;
  if (!base::json::field(*body, "model", id).ok()) return std::nullopt;
  return id;
}

struct ModelList {
  std::vector<models::Model> models;
};

void writeValue(base::json::Writer& w, const ModelList& list) {
  w.beginObject();
  w.key("models");
  base::json::writeValue(w, list.models);
  w.endObject();
}

}  // namespace

void App::listModels(Request&, ResponseWriter& w) {
  writeJSON(w, 200, ModelList{opts.Models.List()});
}

void App::deleteModel(Request& r, ResponseWriter& w) {
  std::optional<std::string> id = modelIDFromBody(r);
  if (!id) {
    writeError(w, 400, kBadRequest);
    return;
  }
  if (base::Status s = opts.Models.Delete(*id); !s) {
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
