// Reads the lines of one streamed chat completion and hands its pieces on as
// answer text and reasoning, either from llama-server's own reasoning field or
// through the inline reasoning parser.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/reasoning.h"

namespace kesto::engine {

// New answer text and new reasoning since the last call; never both empty.
// An error ends the reply at once.
using DeltaFn = std::function<common::Status(std::string_view content, std::string_view thinking)>;

class ChatStream {
 public:
  ChatStream(std::string modelID, DeltaFn onDelta);

  // One line of the event stream, its line end already removed. Gives true
  // when the line ends the stream ("data: [DONE]").
  common::Result<bool> line(std::string_view text);
  // The normal end of the stream: flushes what the parser still holds.
  common::Status finish();

 private:
  common::Status hand(std::string_view content, std::string_view thinking);

  std::string modelID_;
  DeltaFn onDelta_;
  reasoningParser parser_;
  bool nativeReasoning_ = false;  // the server sends reasoning in a field of its own
  bool loggedLength_ = false;
};

}  // namespace kesto::engine
