// Driving one libcurl transfer on a multi handle of its own, so that a stop
// can end a read that waits on the peer at once.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "common/result.h"

namespace kesto::base {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// libcurl handles that clean themselves up.
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

enum class TransferEnd {
  kFinished,   // curl ended the transfer; `result` says how
  kStopped,    // `stop` was requested
  kAbandoned,  // `tick` gave up (a time limit, say)
};

struct TransferOutcome {
  TransferEnd end = TransferEnd::kFinished;
  CURLcode result = CURLE_OK;
};

// Adds `easy` to `multi`, runs it until one of the ends above, and removes
// it again. `tick` runs after each step and gives the longest wait before the
// next one in milliseconds, or nothing to abandon the transfer. A failure of
// the multi interface itself is a kInternal error.
common::Result<TransferOutcome> runTransfer(CURLM* multi, CURL* easy, const std::stop_token& stop,
                                            const std::function<std::optional<int>()>& tick);

}  // namespace kesto::base
