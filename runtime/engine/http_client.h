// The HTTP calls the manager makes to its own llama-server over loopback,
// through libcurl. Never through a proxy: the peer is always 127.0.0.1, and a
// proxy from the environment would only see (and could answer for) the engine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kesto::engine {

struct StreamHandlers {
  // Once, when the answer's head is complete: the code and the status line's
  // text after the version ("503 Service Unavailable").
  std::function<common::Status(long code, std::string_view status)> onHead;
  // Each piece of the body as it arrives.
  std::function<common::Status(std::string_view bytes)> onBody;
  // When set and true, nothing more of the body is wanted: the transfer ends
  // with the body's end, or soon after when the peer is slow to end it, so
  // that an answer read to its end leaves its connection open for the next.
  std::function<bool()> satisfied;
};

// Calls to llama-server that keep their connections open between calls, so
// that a health probe and the completion after it share one connection, and
// so do the answers that follow. Safe for concurrent calls: each borrows a
// connection of its own.
class LoopbackClient {
 public:
  LoopbackClient();
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // One GET with a total time limit: the status code, or 0 when no answer came.
  long getStatus(const std::string& url, std::chrono::milliseconds limit);

  // POSTs `body` and hands the answer to `handlers` as it arrives. A stop ends
  // the call at once, also while it waits for the first byte, with a kCancelled
  // error. An error from a handler ends the transfer and is returned as it is;
  // a failure to connect or to read is a kTransport error.
  common::Status postStream(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& body, std::stop_token stop,
                            const StreamHandlers& handlers);

 private:
  struct pool;
  std::unique_ptr<pool> pool_;
};

}  // namespace kesto::engine
