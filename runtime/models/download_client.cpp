#include "models/download_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>
#include <optional>
#include <vector>

#include "base/curl_transfer.h"
#include "common/mutex.h"
#include "common/utf8.h"
#include "models/trust_store.h"

namespace kesto::models {

namespace {

constexpr long kReadSize = 512L * 1024;
// Idle connections kept in all, and how long one may idle before it is closed.
constexpr size_t kIdleHandles = 8;
constexpr long kIdleSeconds = 90;
constexpr const char* kUserAgent = "User-Agent: Kesto/0.1 model-downloader";

using Clock = std::chrono::steady_clock;

#ifndef CURL_WRITEFUNC_ERROR
#define CURL_WRITEFUNC_ERROR 0
#endif

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::string secondsText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// One hop of a GET: the state its callbacks share with the poll loop.
struct Hop {
  const ResponseHandlers* handlers = nullptr;
  CURL* easy = nullptr;
  std::stop_token stop;
  ResponseHead head;
  bool sawLocation = false;
  bool headDone = false;  // the final answer's head was handed over
  bool redirect = false;  // this hop's answer sends us on
  bool enough = false;    // the handler wanted no more bytes
  std::optional<common::Error> failure;
  Clock::time_point lastByte = Clock::now();
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  hop->lastByte = Clock::now();
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer starts (after an interim one, say): forget the last head.
    hop->head = ResponseHead();
    hop->sawLocation = false;
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    hop->head.status = std::string(common::trimSpace(rest));
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return size * n;  // an interim answer; the real one follows
    hop->head.code = code;
    if (isRedirect(code) && hop->sawLocation) {
      hop->redirect = true;
      return size * n;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    hop->head.contentLength = length;
    hop->headDone = true;
    if (common::Status s = hop->handlers->onHead(hop->head); !s) {
      hop->failure = s.error();
      return 0;
    }
    return size * n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  const std::string name = common::asciiLower(line.substr(0, colon));
  const std::string_view value = common::trimSpace(line.substr(colon + 1));
  if (name == "location") hop->sawLocation = true;
  if (name == "content-range" && !hop->head.hasContentRange) {
    hop->head.hasContentRange = true;
    hop->head.contentRange = std::string(value);
  }
  return size * n;
}

size_t onWrite(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  hop->lastByte = Clock::now();
  if (hop->stop.stop_requested()) {
    hop->failure = common::Cancelled();
    return CURL_WRITEFUNC_ERROR;
  }
  if (hop->redirect || !hop->headDone) return size * n;  // a redirect's body is not wanted
  common::Result<bool> more = hop->handlers->onBody(std::string_view(data, size * n));
  if (!more) {
    hop->failure = more.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (!*more) {
    hop->enough = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return size * n;
}

struct CAFiles {
  const std::string* file;
  const std::string* dir;
};

// Adds the extra trust anchors to the system's store that libcurl loaded.
CURLcode addTrust(CURL*, void* sslctx, void* user) {
  auto* ca = static_cast<CAFiles*>(user);
  addExtraTrust(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx)), *ca->file, *ca->dir);
  return CURLE_OK;
}

// Puts the client's store in place of the empty one libcurl made.
CURLcode useTrust(CURL*, void* sslctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

// TLS sessions, name lookups and the trust store are shared between the calls
// of one client, so that the ranges of a download skip most of the handshake
// work. Multi handles are kept between calls, each with its idle connection,
// so the probe's connection carries a range.
struct DownloadClient::Shared {
  explicit Shared(const ClientOptions& o) : trust(o.extraCAFile, o.extraCADir) {}
  CURLSH* share = nullptr;
  TrustStore trust;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  common::Mutex idleMu;
  std::vector<base::CurlMulti> idle GUARDED_BY(idleMu);

  base::CurlMulti take() {
    {
      common::MutexLock lock(idleMu);
      if (!idle.empty()) {
        base::CurlMulti m = std::move(idle.back());
        idle.pop_back();
        return m;
      }
    }
    base::CurlMulti m(curl_multi_init());
    // One idle connection per handle, so the kept handles bound them all.
    if (m) curl_multi_setopt(m.get(), CURLMOPT_MAXCONNECTS, 1L);
    return m;
  }
  void giveBack(base::CurlMulti m) {
    common::MutexLock lock(idleMu);
    if (idle.size() < kIdleHandles) idle.push_back(std::move(m));
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

DownloadClient::DownloadClient(ClientOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>(options_)) {
  shared_->share = curl_share_init();
  if (shared_->share != nullptr) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

DownloadClient::~DownloadClient() {
  shared_->idle.clear();  // their connections use the share: they go first
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

common::Status DownloadClient::get(std::stop_token stop, const std::string& firstURL,
                                   const std::string& range, const ResponseHandlers& handlers) {
  std::string url = firstURL;
  const std::string prefix = "Get \"" + firstURL + "\": ";
  curl_slist* raw = curl_slist_append(nullptr, "Accept-Encoding: identity");
  if (raw != nullptr) raw = curl_slist_append(raw, kUserAgent);
  if (raw != nullptr) raw = curl_slist_append(raw, "Expect:");
  if (raw != nullptr && !range.empty()) raw = curl_slist_append(raw, ("Range: " + range).c_str());
  if (raw == nullptr) return common::Internal(prefix + "out of memory");
  base::CurlList headers(raw);
  CAFiles ca{&options_.extraCAFile, &options_.extraCADir};
  // Back to the client on every way out; the easy handle is gone by then.
  base::CurlMulti multi;
  struct GiveBack {
    Shared& shared;
    base::CurlMulti& multi;
    ~GiveBack() {
      if (multi) shared.giveBack(std::move(multi));
    }
  } giveBack{*shared_, multi};

  for (int hops = 0;; ++hops) {
    if (stop.stop_requested()) return common::Cancelled();
    common::Result<std::string> proxy = options_.proxy.proxyFor(url);
    if (!proxy) return proxy.error().wrap(prefix);

    base::CurlEasy easy(curl_easy_init());
    if (!multi) multi = shared_->take();
    if (!easy || !multi) {
      return common::Internal(prefix + "cannot start a transfer");
    }
    CURL* h = easy.get();
    Hop hop;
    hop.handlers = &handlers;
    hop.easy = h;
    hop.stop = stop;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Each range needs a connection of its own to run in parallel.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadSize);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleSeconds);
    if (proxy->empty()) {
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    } else {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
      curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    if (X509_STORE* trusted = shared_->trust.get(); trusted != nullptr) {
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useTrust);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trusted);
    } else if (!ca.file->empty() || !ca.dir->empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, addTrust);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &ca);
    }
    if (shared_->share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    std::optional<common::Error> timedOut;
    std::optional<Clock::time_point> sent;
    auto outcome = base::runTransfer(multi.get(), h, stop, [&]() -> std::optional<int> {
      const Clock::time_point now = Clock::now();
      if (!sent) {
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) sent = now;
      }
      // Before the head the limit runs from the request; in the body, from
      // the last byte that came.
      std::optional<Clock::time_point> deadline;
      if (hop.headDone || hop.redirect) {
        deadline = hop.lastByte + options_.stallTimeout;
      } else if (sent) {
        deadline = std::max(*sent, hop.lastByte) + options_.headTimeout;
      }
      if (deadline && now >= *deadline) {
        timedOut = hop.headDone ? common::Transport("read: no data received for " +
                                                    secondsText(options_.stallTimeout))
                                : common::Transport(prefix + "timeout awaiting response headers");
        return std::nullopt;
      }
      if (!deadline) return 50;  // until the request is out, look often for its moment
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1;
      return static_cast<int>(std::min<long long>(1000, left));
    });
    if (!outcome) return outcome.error().wrap(prefix);
    const bool stopped = outcome->end == base::TransferEnd::kStopped;
    const CURLcode result = outcome->result;

    if (stopped) return common::Cancelled();
    if (hop.failure) return *hop.failure;
    if (timedOut) return *timedOut;
    if (hop.enough) return common::Ok();
    if (result != CURLE_OK) {
      // Errors after the head belong to reading the body and name no request.
      if (hop.headDone && result == CURLE_PARTIAL_FILE) {
        return common::Transport("unexpected EOF");
      }
      const std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
      return common::Transport((hop.headDone ? "" : prefix) + text);
    }
    if (hop.redirect) {
      if (hops + 1 > options_.maxRedirects) {
        return common::Transport(prefix + "stopped after " + std::to_string(options_.maxRedirects) +
                                 " redirects");
      }
      char* next = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr) {
        return common::Transport(prefix + "redirect without a usable Location");
      }
      url = next;
      continue;
    }
    if (!hop.headDone) {
      return common::Transport(prefix + "answer without a head");
    }
    return common::Ok();
  }
}

}  // namespace kesto::models
