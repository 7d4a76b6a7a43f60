/*
 * Runs loopback HTTP calls through libcurl, each on a fresh easy handle driven by a multi handle
 * borrowed from a small pool, so open connections carry over between calls. getStatus discards the
 * body and keeps only the response code. postStream sends the answer through two callbacks that
 * share a Transfer. onHeader records the status text, and onWrite calls onHead once before the
 * first body piece. After runTransfer, postStream folds the stop, a handler's failure, abandonment
 * or the curl result into one Status.
 */
#include "engine/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/curl_transfer.h"
#include "common/mutex.h"

namespace kesto::engine {
namespace {

// Takes every byte offered and keeps none, so the body is read through and thrown away.
size_t discardBody(char*, size_t size, size_t n, void*) { return size * n; }

// "*" bypasses any proxy for every host, NOSIGNAL keeps libcurl from using signals, and redirects
// are not followed, so the code seen is the first answer's.
void commonOptions(CURL* h, const std::string& url) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
}

#ifndef CURL_WRITEFUNC_ERROR
// Returning 0, fewer than the bytes offered, also makes libcurl abort the transfer.
#define CURL_WRITEFUNC_ERROR 0
#endif

struct Transfer {
  const StreamHandlers* handlers;
  std::stop_token stop;
  std::string statusText;
  bool headDone = false;
  std::optional<common::Error> failure;  // from a handler, or the stop

  // onHead runs at most once. headDone is set before the call, so a later call returns true even
  // after a failure, whose error stays in failure.
  bool finishHead(CURL* h) {
    if (headDone) return true;
    headDone = true;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (common::Status s = handlers->onHead(code, statusText); !s) {
      failure = s.error();
      return false;
    }
    return true;
  }
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each answer (an interim one included) starts with its status line.
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 503 Service Unavailable\r\n" leaves "503 Service Unavailable", and a line with no
    // space leaves empty text. A later status line overwrites an earlier one.
    const size_t space = line.find(' ');
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->statusText = std::string(line);
  }
  return size * n;
}

struct WriteContext {
  Transfer* transfer;
  CURL* easy;
};

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<WriteContext*>(user);
  Transfer* t = w->transfer;
  // A stop seen while the body arrives is kept as a cancellation before the abort.
  if (t->stop.stop_requested()) {
    t->failure = common::Cancelled();
    return CURL_WRITEFUNC_ERROR;
  }
  // The first body piece means the head is complete, so onHead runs before any onBody.
  if (!t->finishHead(w->easy)) return CURL_WRITEFUNC_ERROR;
  if (common::Status s = t->handlers->onBody(std::string_view(data, size * n)); !s) {
    t->failure = s.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

}  // namespace

// Idle multi handles; each keeps the connections its transfers left open.
struct LoopbackClient::pool {
  // A handle given back to a full pool is not kept.
  static constexpr size_t kMaxIdle = 8;

  // A multi handle borrowed for one call and given back after it, with
  // whatever connection the call left open.
  class Borrowed {
   public:
    // Takes the handle given back last, or makes one outside the lock. Making one may fail, which
    // leaves get() null.
    explicit Borrowed(pool& p) : pool_(p) {
      {
        common::MutexLock lock(pool_.mu);
        if (!pool_.idle.empty()) {
          multi_ = std::move(pool_.idle.back());
          pool_.idle.pop_back();
        }
      }
      if (!multi_) multi_.reset(curl_multi_init());
    }
    ~Borrowed() {
      if (!multi_) return;
      common::MutexLock lock(pool_.mu);
      if (pool_.idle.size() < kMaxIdle) pool_.idle.push_back(std::move(multi_));
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

    CURLM* get() const { return multi_.get(); }

   private:
    pool& pool_;
    base::CurlMulti multi_;
  };

  common::Mutex mu;
  std::vector<base::CurlMulti> idle GUARDED_BY(mu);
};

namespace {

// How long a peer may take to end a body that is no longer wanted.
constexpr auto kEndGrace = std::chrono::milliseconds(200);

}  // namespace

LoopbackClient::LoopbackClient() : pool_(std::make_unique<pool>()) {}
LoopbackClient::~LoopbackClient() = default;

long LoopbackClient::getStatus(const std::string& url, std::chrono::milliseconds limit) {
  pool::Borrowed multi(*pool_);
  base::CurlEasy h(curl_easy_init());
  if (!h || multi.get() == nullptr) return 0;
  commonOptions(h.get(), url);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, discardBody);
  auto outcome = base::runTransfer(multi.get(), h.get(), std::stop_token(),
                                   [] { return std::optional<int>(100); });
  // Any end but a finished transfer with CURLE_OK, such as a timeout or a refused connection,
  // counts as no answer.
  if (!outcome || outcome->end != base::TransferEnd::kFinished || outcome->result != CURLE_OK) {
    return 0;
  }
  long code = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

common::Status LoopbackClient::postStream(const std::string& url,
                                          const std::vector<std::string>& headers,
                                          const std::string& body, std::stop_token stop,
                                          const StreamHandlers& handlers) {
  const std::string prefix = "Post \"" + url + "\": ";
  if (stop.stop_requested()) return common::Cancelled().wrap(prefix);
  base::CurlEasy easy(curl_easy_init());
  pool::Borrowed multi(*pool_);
  if (!easy || multi.get() == nullptr) return common::Internal(prefix + "cannot start a transfer");

  // A large body (images) would otherwise wait for "100 Continue" first.
  curl_slist* raw = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : headers) {
    if (raw != nullptr) raw = curl_slist_append(raw, header.c_str());
  }
  if (raw == nullptr) return common::Internal(prefix + "out of memory");
  base::CurlList list(raw);

  // These locals are handed to libcurl by address and must outlive runTransfer.
  Transfer transfer{&handlers, stop, {}, false, std::nullopt};
  WriteContext write{&transfer, easy.get()};
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  commonOptions(h, url);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS, so body must live through runTransfer, and the explicit size
  // also allows an empty body.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &write);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  std::optional<std::chrono::steady_clock::time_point> satisfiedAt;
  // satisfiedAt marks the first tick that found satisfied() true. From then on the tick returns 20
  // until 200 ms have passed, and then nullopt.
  auto tick = [&]() -> std::optional<int> {
    if (!handlers.satisfied || !handlers.satisfied()) return 1000;
    const auto now = std::chrono::steady_clock::now();
    if (!satisfiedAt) satisfiedAt = now;
    if (now - *satisfiedAt >= kEndGrace) return std::nullopt;
    return 20;
  };
  auto outcome = base::runTransfer(multi.get(), h, stop, tick);
  if (!outcome) return outcome.error().wrap(prefix);
  const bool stopped = outcome->end == base::TransferEnd::kStopped;
  // Given up only once everything wanted was read.
  const bool abandoned = outcome->end == base::TransferEnd::kAbandoned;
  const CURLcode result = outcome->result;

  // Errors after the head belong to reading the body and carry no request prefix.
  const std::string where = transfer.headDone ? std::string() : prefix;
  // A stop outranks a handler's failure, which outranks abandonment and curl's code. Only a
  // handler's cancellation gets the prefix.
  if (stopped) return common::Cancelled().wrap(where);
  if (transfer.failure) {
    if (transfer.failure->is(common::ErrorKind::kCancelled)) return transfer.failure->wrap(where);
    return *transfer.failure;
  }
  if (abandoned) return common::Ok();
  if (result != CURLE_OK) {
    // libcurl's own message when it wrote one, otherwise the generic text for the code.
    const std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
    return common::Transport(where + text);
  }
  // An answer with an empty body has not been handed over yet.
  if (!transfer.finishHead(h)) return *transfer.failure;
  return common::Ok();
}

}  // namespace kesto::engine
