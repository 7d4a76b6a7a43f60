// The guard's checks: the page origins that may call the runtime from a
// browser or web view, and the Host names it answers to.
#pragma once

#include <string_view>

namespace kesto::server {

// The desktop program serves the packaged page under these two origins.
inline constexpr std::string_view kPackagedPageOrigin = "kesto://localhost";
inline constexpr std::string_view kPackagedPageHttpOrigin = "http://kesto.localhost";
// The page's development server.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:1438";

// Whether a page of `origin` may call the API; `devOrigin` (KESTO_DEV_ORIGIN
// as read at start, trimmed here) allows one more.
bool isAllowedOrigin(std::string_view origin, std::string_view devOrigin);

// Whether a Host header names this machine's loopback interface (any port),
// so that a foreign site whose name resolves to 127.0.0.1 is refused.
bool isLoopbackHost(std::string_view host);

}  // namespace kesto::server
