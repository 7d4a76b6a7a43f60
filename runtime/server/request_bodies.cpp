#include "server/request_bodies.h"

namespace kesto::server {

void describeFields(base::json::RecordFields& f, modelRequest& out) { f.field("model", out.Model); }

void describeFields(base::json::RecordFields& f, chatMessageRequest& out) {
  // One upload past the limit is enough for the route to refuse the list;
  // the rest are checked but not kept.
  f.field("content", out.Content)
      .field("model", out.Model)
      .field("attachment", out.Attachment)
      .field("attachments", out.Attachments, kMaxMessageAttachments + 1);
}

void describeFields(base::json::RecordFields& f, renameRequest& out) {
  f.field("title", out.Title);
}

}  // namespace kesto::server
