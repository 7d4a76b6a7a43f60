/*
 * Checks every request before routing: it sets the CORS headers, echoing the origin only when
 * allowed, then refuses a non-loopback Host with 403, answers preflights with 204, refuses a
 * foreign Origin with 403, and, when a token is configured, refuses a wrong bearer header with
 * 401; only then does mux serve the request.
 */
#include <openssl/crypto.h>

#include "common/utf8.h"
#include "server/app.h"
#include "server/guard.h"
#include "server/respond.h"

namespace kesto::server {
namespace {

// One text for both refusals of a request that no page of ours would send.
constexpr std::string_view kForeignRequest = "拒绝来自外部网页的访问";

bool tokenMatches(std::string_view header, std::string_view token) {
  static constexpr std::string_view kBearer = "Bearer ";
  // Lengths are checked first so the compare below reads equal-length ranges; the prefix is
  // case-sensitive with one space, so for token "ks_secret" the header must be exactly the 16
  // bytes "Bearer ks_secret".
  if (header.size() != kBearer.size() + token.size()) return false;
  if (header.substr(0, kBearer.size()) != kBearer) return false;
  // Constant time, so the answer's timing tells nothing of the token.
  return CRYPTO_memcmp(header.data() + kBearer.size(), token.data(), token.size()) == 0;
}

}  // namespace

bool isAllowedOrigin(std::string_view origin, std::string_view devOrigin) {
  if (origin.empty()) return false;
  if (origin == kDevServerOrigin || origin == kPackagedPageOrigin ||
      origin == kPackagedPageHttpOrigin) {
    return true;
  }
  const std::string_view extra = common::trimSpace(devOrigin);
  return !extra.empty() && origin == extra;
}

bool isLoopbackHost(std::string_view host) {
  std::string_view name = host;
  // A bracketed IPv6 host keeps its brackets and may be followed only by a port, so "[::1]:80"
  // gives "[::1]" and "[::1]x" is refused.
  if (!name.empty() && name.front() == '[') {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    name = name.substr(0, close + 1);
  } else if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    name = name.substr(0, colon);
  }
  return name == "127.0.0.1" || name == "[::1]" || common::equalFoldASCII(name, "localhost");
}

void App::middleware(http::Request& r, http::ResponseWriter& w) const {
  const std::string_view origin = r.headers().get("Origin");
  const bool allowedOrigin = isAllowedOrigin(origin, opts.DevOrigin);
  if (allowedOrigin) {
    w.header().set("Access-Control-Allow-Origin", std::string(origin));
    w.header().set("Vary", "Origin");
  }
  w.header().set("Access-Control-Allow-Headers", "Authorization, Content-Type");
  w.header().set("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");

  // Comes before the preflight answer, so even an OPTIONS request under a foreign host name is
  // refused.
  if (!isLoopbackHost(r.headers().get("Host"))) {
    writeError(w, 403, kForeignRequest);
    return;
  }
  // Preflights get 204 before the token check, as browsers send them without Authorization.
  if (r.method() == "OPTIONS") {
    w.writeHeader(204);
    return;
  }
  // A browser sends "simple" requests without a preflight; a foreign page
  // must not reach a runtime that has no token.
  if (!origin.empty() && !allowedOrigin) {
    writeError(w, 403, kForeignRequest);
    return;
  }
  if (!opts.Token.empty() && !tokenMatches(r.headers().get("Authorization"), opts.Token)) {
    writeError(w, 401, "本地运行时认证失败");
    return;
  }
  mux.serve(r, w);
}

}  // namespace kesto::server
