/*
 * Drives the guard and the router through a TestApp serving real HTTP: the exact bytes of a health
 * answer, the order of host, preflight, origin and token checks, how the dev origin is trimmed and
 * compared, and the router's 404, 405 and 400 answers. Each table test runs all its cases and tags
 * failures with SCOPED_TRACE.
 */
#include <gtest/gtest.h>

#include "server/guard.h"
#include "server/testing/app_rig.h"

namespace kesto::server {
namespace {

using testing::TestApp;

// The expected heads list headers by name, so these two sit next to each other and can be found as
// one substring in every answer.
constexpr const char* kCors =
    "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
    "Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\n";

TEST(Guard, HealthAnswersTheExactBytes) {
  TestApp app;
  auto r = app.call("GET", "/v1/health", "Origin: http://127.0.0.1:1438\r\n");
  EXPECT_EQ(r.head, std::string("HTTP/1.1 200 OK\r\n") + kCors +
                        "Access-Control-Allow-Origin: http://127.0.0.1:1438\r\n"
                        "Content-Length: 157\r\n"
                        "Content-Type: application/json; charset=utf-8\r\n"
                        "Vary: Origin\r\n");
  // The 157 in Content-Length counts this body's UTF-8 bytes, the final line feed included.
  EXPECT_EQ(r.body,
            "{\"active_model\":\"\",\"engine_available\":false,\"engine_message\":\"未找到 "
            "llama-server，请设置 "
            "KESTO_LLAMA_SERVER\",\"status\":\"ready\",\"version\":\"0.1.0-dev\"}\n");
}

TEST(Guard, OriginTokenAndMethod) {
  TestApp::Config config;
  config.token = "ks_secret";
  config.devOrigin = "  http://localhost:5173 \t";
  TestApp app(config);
  struct Case {
    std::string method, path, headers;
    int status;
    bool allowOrigin;
  } cases[] = {
      // Preflights need no token, on any path; only allowed origins are echoed.
      {"OPTIONS", "/nothing", "Origin: http://127.0.0.1:1438\r\n", 204, true},
      {"OPTIONS", "/v1/settings", "Origin: kesto://localhost\r\n", 204, true},
      {"OPTIONS", "/v1/settings", "Origin: http://evil.example\r\n", 204, false},
      {"GET", "/v1/health", "Authorization: Bearer ks_secret\r\n", 200, false},
      {"GET", "/v1/health", "Authorization: Bearer ks_secret\r\nOrigin: http://kesto.localhost\r\n",
       200, true},
      {"GET", "/v1/health", "Authorization: Bearer ks_secret\r\nOrigin: http://localhost:5173\r\n",
       200, true},
      {"GET", "/v1/health", "", 401, false},
      {"GET", "/v1/health", "Authorization: bearer ks_secret\r\n", 401, false},
      {"GET", "/v1/health", "Authorization: Bearer  ks_secret\r\n", 401, false},
      {"GET", "/v1/health", "Authorization: Bearer ks_secreT\r\n", 401, false},
      {"GET", "/v1/health", "Authorization: Bearer ks_secret\r\nAuthorization: x\r\n", 200, false},
      // The guard runs before the router.
      {"GET", "/nothing", "Authorization: Bearer wrong\r\n", 401, false},
      // A foreign page or a foreign host name is refused, token or not.
      {"POST", "/v1/chats", "Authorization: Bearer ks_secret\r\nOrigin: http://evil.example\r\n",
       403, false},
      {"GET", "/v1/health", "Origin: null\r\n", 403, false},
  };
  // Every answer, whether 204, 200, 401 or 403, must carry the two CORS headers, and
  // Access-Control-Allow-Origin appears only for allowed origins. A second Authorization header
  // after a right one still passes, so the first one is the one checked; "Bearer  ks_secret" fails
  // on length alone.
  for (const auto& c : cases) {
    auto r = app.call(c.method, c.path, c.headers);
    SCOPED_TRACE(c.method + " " + c.path + " " + c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.head.find(kCors), std::string::npos);
    EXPECT_EQ(r.head.find("Access-Control-Allow-Origin") != std::string::npos, c.allowOrigin);
    // A 401 body is the guard's JSON error, one line ending in a line feed.
    if (c.status == 401) {
      EXPECT_EQ(r.body, "{\"error\":\"本地运行时认证失败\"}\n");
    }
  }
}

// Uses a raw exchange to set Host itself: "127.0.0.1.evil" has no colon and is compared whole,
// "localhost.evil:1" leaves "localhost.evil" once the port is cut, and an empty Host is refused.
TEST(Guard, RefusesForeignHostNames) {
  TestApp app;
  struct Case {
    std::string host;
    int status;
  } cases[] = {{"127.0.0.1:11588", 200},  {"localhost", 200},    {"LOCALHOST:1", 200},
               {"[::1]:80", 200},         {"evil.example", 403}, {"127.0.0.1.evil", 403},
               {"localhost.evil:1", 403}, {"[::1]x", 403},       {"", 403}};
  for (const auto& c : cases) {
    auto r = http::testing::exchange(app.port(),
                                     "GET /v1/health HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(r.status, c.status) << c.host;
  }
}

// The default TestApp has no token, so any Authorization header, or none, passes.
TEST(Guard, EmptyTokenLetsEveryAuthorizationThrough) {
  TestApp app;
  for (const char* auth : {"", "Authorization: Bearer x\r\n", "Authorization: junk\r\n"}) {
    EXPECT_EQ(app.call("GET", "/v1/health", auth).status, 200) << auth;
  }
}

// Matches are exact and case-sensitive: a trailing slash or an upper-case scheme is refused, and a
// blank dev origin allows nothing.
TEST(Guard, DevOriginIsTrimmedAndComparedWhole) {
  EXPECT_FALSE(isAllowedOrigin("http://localhost:5173", ""));
  EXPECT_TRUE(isAllowedOrigin("http://localhost:5173", " http://localhost:5173 "));
  EXPECT_FALSE(isAllowedOrigin("http://localhost:5173/", " http://localhost:5173 "));
  EXPECT_FALSE(isAllowedOrigin("", "   "));
  EXPECT_FALSE(isAllowedOrigin("   ", "   "));
  EXPECT_FALSE(isAllowedOrigin("HTTP://127.0.0.1:1438", ""));
}

// In these cases every path that takes GET also allows HEAD, the Allow list is in alphabetical
// order, and a bad percent escape gives 400.
TEST(Router, PathsAndMethods) {
  TestApp app;
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  } cases[] = {
      {"GET", "/v1/nothing", 404, ""},
      {"GET", "/v1/settings/", 404, ""},
      {"GET", "/v1/chats/", 404, ""},
      {"PUT", "/v1/chats/abc", 405, "DELETE, GET, HEAD, PATCH"},
      {"POST", "/v1/health", 405, "GET, HEAD"},
      {"DELETE", "/v1/settings", 405, "GET, HEAD, PUT"},
      {"GET", "/v1/models/pull", 405, "POST"},
      {"GET", "/v1/chats/a/messages/b/attachments", 404, ""},
      {"GET", "/v1/chats/%zz", 400, ""},
      {"HEAD", "/v1/health", 200, ""},
      {"GET", "/v1/%73ettings", 200, ""},  // segments are decoded before matching
  };
  for (const auto& c : cases) {
    auto r = app.call(c.method, c.path);
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n");
      EXPECT_NE(r.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
      EXPECT_NE(r.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
    }
    if (c.status == 405) {
      EXPECT_EQ(r.body, "Method Not Allowed\n");
      EXPECT_NE(r.head.find("Allow: " + c.allow + "\r\n"), std::string::npos) << r.head;
    }
    // HEAD gets no body but the same Content-Length as the GET answer to /v1/health.
    if (c.method == "HEAD") {
      EXPECT_TRUE(r.body.empty());
      EXPECT_NE(r.head.find("Content-Length: 157\r\n"), std::string::npos) << r.head;
    }
  }
}

}  // namespace
}  // namespace kesto::server
