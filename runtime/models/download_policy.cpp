// The retry policy, the unexpected repository answer and Content-Range.
#include <charconv>

#include "models/download.h"

#include "base/stop_wait.h"
#include "models/download_client.h"

namespace kesto::models {

// Builds a kRepository error whose message is the fixed prefix followed by `status` as given, and
// attaches the HTTP code with withCode so that isRetryableDownloadError can judge the error by
// that code.
common::Error downloadHTTPError(long code, const std::string& status) {
  return common::Repository("模型仓库返回 " + status).withCode(static_cast<int>(code));
}

// A repository error that carries a nonzero code is retried only for 408, 429 or any 5xx: 503
// gives true and 404 gives false. Every other error is retried unless it is a file-system error,
// including repository errors with code 0, such as a bad Content-Range.
bool isRetryableDownloadError(const common::Error& err) {
  if (err.is(common::ErrorKind::kRepository) && err.code() != 0) {
    return err.code() == 408 || err.code() == 429 || err.code() >= 500;
  }
  return !err.is(common::ErrorKind::kFileSystem);
}

// Attempts below 1 count as 1. The wait doubles from one second: attempts 1 to 4 give 1, 2, 4 and
// 8 s, and every later attempt gives 8 s.
std::chrono::milliseconds downloadRetryDelay(int attempt) {
  if (attempt < 1) attempt = 1;
  if (attempt > 4) return std::chrono::seconds(8);
  return std::chrono::seconds(1LL << (attempt - 1));
}

// A zero or negative wait returns Ok at once, without looking at the stop token. A stop during the
// sleep gives kCancelled.
common::Status waitForRetry(std::stop_token stop, std::chrono::milliseconds d) {
  if (d.count() <= 0) return common::Ok();
  if (!base::sleepUnlessStopped(stop, d)) return common::Cancelled();
  return common::Ok();
}

common::Status retryDownload(std::stop_token stop, const RetryDelayFn& retryDelay,
                             std::string_view exhausted,
                             const std::function<common::Status()>& attempt) {
  // n counts attempts from 1, and success returns at once. A stop seen after a failure turns that
  // failure into kCancelled. A failure that is not retryable comes back unchanged. On attempt
  // kDownloadAttempts the error is wrapped with `exhausted`. Otherwise the loop waits
  // retryDelay(n) before the next attempt.
  for (int n = 1;; ++n) {
    common::Status s = attempt();
    if (s) return s;
    if (stop.stop_requested()) return common::Cancelled();
    // cppcheck-suppress identicalConditionAfterEarlyExit
    if (!isRetryableDownloadError(s.error())) return s;
    if (n == kDownloadAttempts) return s.error().wrap(exhausted);
    if (common::Status w = waitForRetry(stop, retryDelay(n)); !w) return w;
  }
}

namespace {

// The text must be wholly a number: leftover characters leave ptr short of last, and a value past
// int64 range sets ec, so both give false.
bool parseInt64(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no "+" and no blanks, as wanted.
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

}  // namespace

// Accepts only "bytes START-END/TOTAL" with one slash and one dash, so "bytes 0-99/1000" gives 0,
// 99 and 1000. A "*" fails to parse, and the order of start and end is left for callers to check.
common::Result<ContentRange> parseContentRange(bool present, std::string_view value) {
  if (!present || value.size() < 6 || !value.starts_with("bytes ")) {
    return common::Repository("缺少 Content-Range");
  }
  const common::Error invalid = common::Repository("无效的 Content-Range");
  std::string_view rest = value.substr(6);
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
    return invalid;
  }
  std::string_view span = rest.substr(0, slash);
  const size_t dash = span.find('-');
  if (dash == std::string_view::npos || span.find('-', dash + 1) != std::string_view::npos) {
    return invalid;
  }
  ContentRange r;
  if (!parseInt64(span.substr(0, dash), r.start)) return invalid;
  if (!parseInt64(span.substr(dash + 1), r.end)) return invalid;
  if (!parseInt64(rest.substr(slash + 1), r.total)) return invalid;
  return r;
}

}  // namespace kesto::models
