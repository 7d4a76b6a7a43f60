#include "server/request_bodies.h"

namespace kesto::server {

void describeFields(base::json::RecordFields& f, modelRequest& out) { f.field("model", out.Model); }

void describeFields(base::json::RecordFields& f, renameRequest& out) {
  f.field("title", out.Title);
}

}  // namespace kesto::server
