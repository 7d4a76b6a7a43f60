#include "engine/chat_stream.h"

#include <optional>

#include "base/json_reader.h"
#include "base/log.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace kesto::engine {
namespace {

using base::json::Value;

struct Chunk {
  std::string content;
  std::string reasoning;
  std::string finishReason;
};

// A text member, or nothing when the member has another type (which makes the
// whole chunk unreadable). A missing or null member reads as empty.
bool readText(const Value& object, std::string_view name, std::string& out) {
  const Value* v = base::json::findMember(object, name);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// The first choice's delta, or nothing for a payload of another shape or
// without choices; such lines carry nothing to hand on.
std::optional<Chunk> readChunk(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  const Value* choices = base::json::findMember(v, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return std::nullopt;
  Chunk chunk;
  for (size_t i = 0; i < choices->size(); ++i) {
    const Value& choice = (*choices)[i];
    if (choice.is_null()) continue;
    if (!choice.is_object()) return std::nullopt;
    const Value* delta = base::json::findMember(choice, "delta");
    if (delta == nullptr || delta->is_null()) continue;
    if (!delta->is_object()) return std::nullopt;
    Chunk read;
    if (!readText(*delta, "content", read.content) ||
        !readText(*delta, "reasoning_content", read.reasoning)) {
      return std::nullopt;
    }
    if (i == 0) {
      chunk = std::move(read);
      const Value* finish = base::json::findMember(choice, "finish_reason");
      if (finish != nullptr && finish->is_string()) chunk.finishReason = finish->get<std::string>();
    }
  }
  return chunk;
}

// llama-server reports a failure inside a running stream as a payload with a
// top-level "error" in place of a chunk; that must not pass for a finished reply.
std::optional<common::Error> streamError(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("error");
  if (it == v.end() || it->is_null()) return std::nullopt;
  std::string message;
  if (it->is_string()) {
    message = it->get<std::string>();
  } else if (const Value* m = base::json::findMember(*it, "message");
             m != nullptr && m->is_string()) {
    message = m->get<std::string>();
  }
  if (message.empty()) message = common::json::encode(*it);
  return common::Repository(message);
}

}  // namespace

ChatStream::ChatStream(std::string modelID, DeltaFn onDelta)
    : modelID_(std::move(modelID)),
      onDelta_(std::move(onDelta)),
      parser_(newReasoningParser(modelID_)) {}

common::Status ChatStream::hand(std::string_view content, std::string_view thinking) {
  if (content.empty() && thinking.empty()) return common::Ok();
  return onDelta_(content, thinking);
}

common::Result<bool> ChatStream::line(std::string_view text) {
  text = common::trimSpace(text);
  if (!text.starts_with("data:")) return false;
  const std::string_view payload = common::trimSpace(text.substr(5));
  if (payload == "[DONE]") return true;
  common::Result<Value> parsed = base::json::parseDocument(payload);
  if (!parsed) return false;
  if (std::optional<common::Error> e = streamError(*parsed)) return *e;
  std::optional<Chunk> chunk = readChunk(*parsed);
  if (!chunk) return false;

  if (!chunk->reasoning.empty()) {
    if (!nativeReasoning_) {
      // Whatever the inline parser still holds came before this reasoning.
      const ParsedPiece held = parser_.Add("", true);
      if (common::Status s = hand(held.content, held.thinking); !s) return s.error();
      nativeReasoning_ = true;
    }
    if (common::Status s = hand("", chunk->reasoning); !s) return s.error();
  }
  if (!chunk->content.empty()) {
    if (nativeReasoning_) {
      if (common::Status s = hand(chunk->content, ""); !s) return s.error();
    } else {
      const ParsedPiece piece = parser_.Add(chunk->content, false);
      if (common::Status s = hand(piece.content, piece.thinking); !s) return s.error();
    }
  }
  if (chunk->finishReason == "length" && !loggedLength_) {
    loggedLength_ = true;
    base::logLine("engine: answer of " + modelID_ + " cut off at the token limit");
  }
  return false;
}

common::Status ChatStream::finish() {
  if (nativeReasoning_) return common::Ok();
  const ParsedPiece rest = parser_.Add("", true);
  return hand(rest.content, rest.thinking);
}

}  // namespace kesto::engine
