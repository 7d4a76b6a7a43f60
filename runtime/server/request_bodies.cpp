#include "server/request_bodies.h"

namespace kesto::server {

void describeFields(base::json::RecordFields& f, modelRequest& out) { f.field("model", out.Model); }

void describeFields(base::json::RecordFields& f, renameRequest& out) {
  f.field("title", out.Title);
}

void describeFields(base::json::RecordFields& f, runtimeSettings& out) {
  f.field("context_length", out.ContextLength);
}

}  // namespace kesto::server
