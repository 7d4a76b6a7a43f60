// The HTTP calls the manager makes to its own llama-server over loopback,
// through libcurl. Never through a proxy: the peer is always 127.0.0.1, and a
// proxy from the environment would only see (and could answer for) the engine.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kesto::engine {

// One GET with a total time limit: the status code, or 0 when no answer came.
long getStatus(const std::string& url, std::chrono::milliseconds limit);

struct StreamHandlers {
  // Once, when the answer's head is complete: the code and the status line's
  // text after the version ("503 Service Unavailable").
  std::function<base::Status(long code, std::string_view status)> onHead;
  // Each piece of the body as it arrives.
  std::function<base::Status(std::string_view bytes)> onBody;
};

// POSTs `body` and hands the answer to `handlers` as it arrives. A stop ends
// the call at once, also while it waits for the first byte, with a kCancelled
// error. An error from a handler ends the transfer and is returned as it is;
// a failure to connect or to read is a kTransport error.
base::Status postStream(const std::string& url, const std::vector<std::string>& headers,
                        const std::string& body, std::stop_token stop,
                        const StreamHandlers& handlers);

}  // namespace kesto::engine
