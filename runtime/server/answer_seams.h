// What the answer stream calls out to: the engine and a clock. Tests give
// their own through the app's options.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <vector>

#include "common/result.h"
#include "engine/chat_stream.h"
#include "engine/load_params.h"
#include "engine/message.h"

namespace kesto::server {

struct AnswerSeams {
  using ChatFn = std::function<common::Status(
      std::stop_token stop, const engine::LoadParams& params,
      const std::vector<engine::Message>& messages, const engine::DeltaFn& onDelta)>;
  // The engine's chat completion; empty: the engine manager's Chat.
  ChatFn chat;
  // The monotonic clock of the save throttle; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> monotonicNow;
};

}  // namespace kesto::server
