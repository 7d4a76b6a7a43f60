/*
 * Downloads over HTTPS with libcurl for the updater: fetchText collects a small body and its
 * status, and fetchStream feeds a large body to the caller's handlers. Both use handleFor, which
 * limits every hop to HTTPS, follows up to 10 redirects and gives up on stalled transfers.
 * handleFor also installs addTrust, which adds the CA file and folders from TrustOptions to
 * OpenSSL's store when TLS is set up. In fetchStream, onHeader starts a download only at the end
 * of a 200's head, and onBody refuses any other answer's body, so a non-200 status becomes a
 * Repository error.
 */
#include "framework/plugins/updater/fetch.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace framework::updater {
namespace {

// Bodies for fetchText stop at 1 MiB.
constexpr size_t kMaxTextBytes = size_t{1} << 20;

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

CURLcode addTrust(CURL*, void* sslctx, void* user) {
  const auto* trust = static_cast<const TrustOptions*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (!trust->extraCAFile.empty()) (void)X509_STORE_load_file(store, trust->extraCAFile.c_str());
  size_t from = 0;
  // extraCADir is a colon-separated list. Empty pieces, as in "a::b", are skipped, and load
  // failures are ignored.
  while (from < trust->extraCADir.size()) {
    size_t colon = trust->extraCADir.find(':', from);
    if (colon == std::string::npos) colon = trust->extraCADir.size();
    const std::string one = trust->extraCADir.substr(from, colon - from);
    if (!one.empty()) (void)X509_STORE_load_path(store, one.c_str());
    from = colon + 1;
  }
  return CURLE_OK;
}

// A handle for one GET over TLS only, also after a redirect.
common::Result<CurlPtr> handleFor(const std::string& url, const TrustOptions& trust) {
  // Initialised once per process, on the first call. A failed init is kept and returned on every
  // later call.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return common::Transport(curl_easy_strerror(global));
  CurlPtr curl(curl_easy_init());
  if (!curl) return common::Internal("cannot make an HTTP client");
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // libcurl then uses no signals, such as for timeouts.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of holding the install forever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A transfer that stays under 1 byte per second for 60 seconds is aborted.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "framework-updater");
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addTrust);
  // The callback reads trust through this pointer, so trust must outlive the transfer; both
  // callers keep it across curl_easy_perform.
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &trust);
  return curl;
}

std::string failureText(CURLcode code, const char* detail) {
  // Prefers libcurl's detailed message from the error buffer, and falls back to the generic text
  // for the code.
  return detail != nullptr && detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code);
}

}  // namespace

// Reads the variables OpenSSL consults for its default locations; an unset variable leaves its
// field empty.
TrustOptions TrustOptions::fromEnvironment() {
  TrustOptions t;
  if (const char* f = std::getenv("SSL_CERT_FILE")) t.extraCAFile = f;
  if (const char* d = std::getenv("SSL_CERT_DIR")) t.extraCADir = d;
  return t;
}

common::Result<TextResponse> fetchText(const std::string& url, const TrustOptions& trust) {
  common::Result<CurlPtr> curl = handleFor(url, trust);
  if (!curl) return curl.error();
  TextResponse response;
  char detail[CURL_ERROR_SIZE] = "";
  CURL* c = curl->get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(
      c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
        auto* body = static_cast<std::string*>(user);
        // Returning the error value aborts the transfer once the body would pass the limit: with
        // 10 bytes of room left, a 16-byte piece stops it.
        if (body->size() + size * n > kMaxTextBytes) return CURL_WRITEFUNC_ERROR;
        body->append(data, size * n);
        return size * n;
      });
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) return common::Transport(failureText(code, detail));
  // The status is read after the transfer, so a 404 still returns a response, and the caller
  // checks it.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

namespace {

// Shared by both callbacks for one transfer: started marks that a 200's head has ended, and
// failure keeps the handler's error.
struct StreamState {
  const StreamHandlers* handlers;
  CURL* curl;
  bool started = false;
  std::optional<common::Error> failure;
};

// The blank line that ends a head: a 200's head starts the download, so that
// a refused length stops it before any of the body arrives. Redirects and
// interim answers have heads of their own and pass.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  const std::string_view line(data, size * n);
  // Every header line passes; only an empty line that ends a head, before any download has
  // started, is examined.
  if (s->started || (line != "\r\n" && line != "\n")) return size * n;
  long status = 0;
  curl_easy_getinfo(s->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return size * n;
  curl_off_t length = -1;
  // The length is -1 when the server sent none, and it is passed on as none.
  curl_easy_getinfo(s->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  s->started = true;
  if (!s->handlers->onStart) return size * n;
  common::Status go =
      s->handlers->onStart(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  if (!go) {
    s->failure = go.error();
    // Returning 0 aborts the transfer, and the handler's error is kept to be returned instead of
    // curl's.
    return 0;
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  // The body of an answer that is not a 200: fetchStream tells its status.
  if (!s->started) return CURL_WRITEFUNC_ERROR;
  common::Status more = s->handlers->onPiece(std::string_view(data, size * n));
  if (!more) {
    s->failure = more.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

}  // namespace

common::Status fetchStream(const std::string& url, const TrustOptions& trust,
                           const StreamHandlers& handlers) {
  common::Result<CurlPtr> curl = handleFor(url, trust);
  if (!curl) return curl.error();
  CURL* c = curl->get();
  StreamState state{&handlers, c, false, std::nullopt};
  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  const CURLcode code = curl_easy_perform(c);
  // A handler's refusal is reported before anything libcurl returned.
  if (state.failure) return *state.failure;
  if (!state.started) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Status 0 means no answer arrived, so curl's own code decides below.
    if (status != 0 && status != 200) {
      return common::Repository("the update package's server answered " + std::to_string(status));
    }
  }
  // The connection closed before the announced length was received.
  if (code == CURLE_PARTIAL_FILE) {
    return common::Transport(
        "the update package's download ended before the whole package arrived");
  }
  if (code != CURLE_OK) return common::Transport(failureText(code, detail));
  return common::Ok();
}

}  // namespace framework::updater
