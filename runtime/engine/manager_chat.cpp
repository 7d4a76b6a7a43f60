// Manager::Chat: one streamed chat completion against the current engine.
#include <string>

#include "common/json_writer.h"
#include "common/utf8.h"
#include "engine/http_client.h"
#include "engine/line_splitter.h"
#include "engine/manager.h"

namespace kesto::engine {
namespace {

constexpr size_t kMaxLine = 1 << 20;
constexpr size_t kMaxErrorBody = 4096;

std::string requestBody(const std::string& modelID, const std::vector<Message>& messages) {
  std::string out;
  common::json::Writer w(out);
  w.beginObject();
  // These models think unless told not to, and their answers are wanted plain.
  if (common::asciiLower(modelID).starts_with("qwen3.5-")) {
    w.key("chat_template_kwargs");
    w.beginObject();
    w.key("enable_thinking");
    w.boolean(false);
    w.endObject();
  }
  w.key("max_tokens");
  w.integer(2048);
  w.key("messages");
  writeValue(w, messages);
  w.key("model");
  w.string(modelID);
  w.key("stream");
  w.boolean(true);
  w.key("temperature");
  w.number(0.6);
  w.key("top_p");
  w.number(0.95);
  w.endObject();
  return out;
}

}  // namespace

common::Status Manager::Chat(std::stop_token stop, const LoadParams& params,
                             const std::vector<Message>& messages, const DeltaFn& onDelta) {
  common::Result<std::string> key = ensureLoadedKey(stop, params);
  if (!key) return key.error();

  const std::vector<std::string> headers = {"Content-Type: application/json",
                                            "Authorization: Bearer " + *key};
  ChatStream stream(params.modelID, onDelta);
  LineSplitter lines(kMaxLine);
  bool failed = false;  // a status other than 200: the body is the error's text
  bool done = false;    // "[DONE]" came; whatever follows is not read
  bool enough = false;  // the transfer was ended on purpose, not by a failure
  long failedCode = 0;
  std::string failedStatus;
  std::string errorBody;

  const LineSplitter::LineFn onLine = [&](std::string_view text) -> common::Status {
    if (done) return common::Ok();
    common::Result<bool> end = stream.line(text);
    if (!end) return end.error();
    done = *end;
    return common::Ok();
  };
  StreamHandlers handlers;
  handlers.onHead = [&](long code, std::string_view status) -> common::Status {
    if (code != 200) {
      failed = true;
      failedCode = code;
      failedStatus = std::string(status);
    }
    return common::Ok();
  };
  handlers.onBody = [&](std::string_view bytes) -> common::Status {
    if (failed) {
      errorBody.append(bytes.substr(0, kMaxErrorBody - errorBody.size()));
      // Enough of the error has been read; the rest is not wanted.
      if (errorBody.size() >= kMaxErrorBody) {
        enough = true;
        return common::Internal("enough");
      }
      return common::Ok();
    }
    // After "[DONE]" the rest is not read; the body's end still is awaited
    // briefly, so that the connection stays open for the next request.
    if (done) return common::Ok();
    return lines.feed(bytes, onLine);
  };
  handlers.satisfied = [&] { return done; };

  common::Status sent = client_->postStream(baseURL() + "/v1/chat/completions", headers,
                                            requestBody(params.modelID, messages), stop, handlers);
  if (failed) {
    if (failedStatus.empty()) failedStatus = std::to_string(failedCode);
    return common::Repository("推理引擎返回 " + failedStatus + "：" +
                              std::string(common::trimSpace(errorBody)));
  }
  if (!sent && !enough) return sent;
  if (!done) {
    if (common::Status s = lines.finish(onLine); !s) return s;
  }
  return stream.finish();
}

}  // namespace kesto::engine
