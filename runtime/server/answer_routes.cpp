#include "base/ids.h"
#include "common/utf8.h"
#include "server/app.h"
#include "server/request_bodies.h"
#include "server/respond.h"

namespace kesto::server {
namespace {

// A request stopped before it changed the conversation: like any stopped
// answer, a stream that ends without an event.
void answerStopped(http::ResponseWriter& w) {
  w.header().set("Content-Type", "application/x-ndjson");
  w.writeHeader(200);
}

}  // namespace

void App::removeRequestFiles(const std::string& chatID,
                             const std::vector<chats::Attachment>& stored) const {
  removeStoredFiles(opts.Home, stored);
  if (!chats->get(chatID)) removeConversationFolder(opts.Home, chatID);
}

void App::chatMessage(http::Request& r, http::ResponseWriter& w) {
  chatMessageRequest body;
  if (!readJSONBody(r, body, kMessageBodyLimit).ok()) {
    writeError(w, 400, "请求格式错误或附件总大小超出限制");
    return;
  }
  std::vector<attachmentUpload> uploads = std::move(body.Attachments);
  if (uploads.empty() && body.Attachment) uploads.push_back(std::move(*body.Attachment));
  // Trimmed where it lies: the text may be most of a 60 MiB body.
  std::string content = std::move(body.Content);
  const std::string_view trimmed = common::trimSpace(content);
  const size_t leading = static_cast<size_t>(trimmed.data() - content.data());
  content.resize(leading + trimmed.size());
  content.erase(0, leading);
  if (content.empty() && uploads.empty()) {
    writeError(w, 400, "问题不能为空");
    return;
  }
  if (uploads.size() > kMaxMessageAttachments) {
    writeError(w, 400, "一次最多发送 6 个附件");
    return;
  }
  const std::string chatID(r.pathValue("id"));
  if (!chats->get(chatID)) {
    writeError(w, 404, chats::kChatNotFound);
    return;
  }
  const std::optional<models::Model> model = opts.Models.Get(body.Model);
  if (!model || !model->Installed) {
    writeError(w, 400, models::kModelNotInstalled);
    return;
  }

  // Known before anything is stored, so that a stop pressed while the
  // attachments and the prompt are prepared ends this request; the running
  // answer goes on until this one has started.
  const AnswerRegistry::Registration registration = answers.prepare(chatID);
  const std::stop_token stopped = registration.stopped();

  std::vector<chats::Attachment> stored;
  int64_t total = 0;
  auto refuse = [&](int status, std::string_view text) {
    removeRequestFiles(chatID, stored);
    writeError(w, status, text);
  };
  auto endStopped = [&] {
    removeRequestFiles(chatID, stored);
    answerStopped(w);
  };
  for (const attachmentUpload& upload : uploads) {
    if (upload.MediaType.rfind("image/", 0) == 0) {
      if (!model->SupportsImage) return refuse(400, "当前模型不支持图片");
      if (!model->VisionInstalled) return refuse(400, models::kVisionNotDownloaded);
    }
    // A stop while a document's text is taken ends the send with nothing
    // stored: a document is kept only once its text is known.
    auto saved = saveAttachment(opts.Home, chatID, upload, documentTexts, stopped);
    if (!saved && stopped.stop_requested()) return endStopped();
    if (!saved) return refuse(400, saved.error().message());
    total += saved->Size;
    stored.push_back(std::move(saved).value());
    if (total > kMaxMessageAttachmentBytes) return refuse(400, "附件总大小不能超过 40 MB");
  }

  // Stopped before the question is stored, the send leaves nothing.
  if (stopped.stop_requested()) return endStopped();
  chats::Message question{base::randomID(), "user", content, "", "", stored, chats->now()};
  auto queued = chats->queueAppend(chatID, std::move(question));
  if (!queued) return refuse(500, queued.error().message());
  streamAnswer(w, queued->chat, *model, registration,
               {queued->saved, [&](const common::Error& e) { refuse(500, e.message()); }});
}

void App::regenerateMessage(http::Request& r, http::ResponseWriter& w) {
  modelRequest body;
  if (!readJSONBody(r, body).ok()) {
    writeError(w, 400, "请求格式错误");
    return;
  }
  const std::optional<models::Model> model = opts.Models.Get(body.Model);
  if (!model || !model->Installed) {
    writeError(w, 400, models::kModelNotInstalled);
    return;
  }
  const std::string chatID(r.pathValue("id"));
  const AnswerRegistry::Registration registration = answers.prepare(chatID);
  auto queued = chats->queuePrepareRegenerate(chatID);
  if (!queued) {
    writeError(w, 400, queued.error().message());
    return;
  }
  // The reply dropped was the running answer's, when one runs: it ends as
  // stopped rather than failing on a message that is gone.
  answers.cancelRunning(chatID);
  streamAnswer(w, queued->chat, *model, registration,
               {queued->saved, [&](const common::Error& e) { writeError(w, 400, e.message()); }});
}

void App::stopStream(http::Request& r, http::ResponseWriter& w) {
  writeOK(w, answers.cancel(std::string(r.pathValue("id"))));
}

}  // namespace kesto::server
