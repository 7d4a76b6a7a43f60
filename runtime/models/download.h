// What the downloader's two roads share: the unexpected repository answer,
// the retry policy, Content-Range and verification; and the roads themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_descriptor.h"
#include "common/result.h"
#include "models/download_client.h"
#include "models/downloader.h"

namespace kesto::models {

// Files at or above this size are probed for ranged download.
inline constexpr int64_t kProbeThreshold = int64_t{8} * 1024 * 1024;
// One read of a body, and the most any request of a range asks for at once.
inline constexpr int64_t kReadBuffer = int64_t{512} * 1024;
inline constexpr int kDownloadAttempts = 6;

// A repository answer with a status that the step did not expect:
// "模型仓库返回 " and the status, carrying the code.
common::Error downloadHTTPError(long code, const std::string& status);

// Repository statuses 408, 429 and 5xx are retried, other unexpected statuses
// not; local file errors never; everything else (transport, bad ranges) is.
bool isRetryableDownloadError(const common::Error& err);

// 1 s × 2^(n−1), at most 8 s, after failed attempt n.
std::chrono::milliseconds downloadRetryDelay(int attempt);

// Waits `d` unless `stop` comes first (then the cancellation error).
common::Status waitForRetry(std::stop_token stop, std::chrono::milliseconds d);

// Runs `attempt` up to six times under the retry policy; after the last
// failure the result is `exhausted` (ending in ": ") followed by that failure,
// of its kind and code.
common::Status retryDownload(std::stop_token stop, const RetryDelayFn& retryDelay,
                             std::string_view exhausted,
                             const std::function<common::Status()>& attempt);

struct ContentRange {
  int64_t start = 0;
  int64_t end = 0;
  int64_t total = 0;
};
// "bytes 0-99/1000"; `present` false reads as a missing header.
common::Result<ContentRange> parseContentRange(bool present, std::string_view value);

// Compares the file's SHA-256 (lower-case hex) with `expected` byte for byte:
// "模型校验失败：" and the computed digest when they differ.
common::Status verifySHA(const std::string& path, const std::string& expected);

// Compares `hex`, the digest taken of `downloaded`, with `expected` and renames
// `downloaded` to `finalPath`. Wrong bytes remove every partial file of
// `finalPath` first: fetching or joining the same bytes again would only fail
// the same way. A failure to take the digest is the result, and nothing moves.
common::Status installHashed(const common::Result<std::string>& hex, const std::string& downloaded,
                             const std::string& finalPath, const std::string& expected);
// The same, reading `downloaded` through SHA-256 first.
common::Status installVerified(const std::string& downloaded, const std::string& finalPath,
                               const std::string& expected);

// The size of the file at `path`, 0 when the file system gives none.
int64_t fileSizeOrZero(const std::string& path);

// Writes all of `bytes` to `fd`.
common::Status writeAll(int fd, std::string_view bytes, const std::string& path);
// Writes all of `bytes` to `fd` at offset `at`.
common::Status writeAt(int fd, std::string_view bytes, int64_t at, const std::string& path);

}  // namespace kesto::models

namespace kesto::models {

// One range of the ranged road, both ends inclusive, and its chunk file.
struct downloadRange {
  int64_t start = 0;
  int64_t end = 0;
  std::string path;
  int64_t size() const { return end - start + 1; }
};

// The ranged road's joined file while the ranges run: every range writes its
// bytes into it at their place in the whole file.
struct joinedFile {
  common::FileDescriptor fd;
  std::string path;
};

// The single-stream road: one resumable GET into `partPath`, retried, verified
// and moved to `finalPath`.
common::Status fetchSingleStream(std::stop_token stop, DownloadClient& client,
                                 const RetryDelayFn& retryDelay, const std::string& finalPath,
                                 const std::string& partPath, const artifact& a,
                                 const ProgressFn& progress);

// The ranged road for a file of known size `a.size`: the missing bytes in up
// to four ranges at once, joined behind the part file's prefix, verified as
// they come and moved to `finalPath`.
common::Status fetchRanged(std::stop_token stop, DownloadClient& client,
                           const RetryDelayFn& retryDelay, const std::string& finalPath,
                           const std::string& partPath, const artifact& a,
                           const ProgressFn& progress);

// Splits [from, to) into at most `n` contiguous ranges of equal length (the
// last may be shorter), each with its chunk file "<part>.chunk-<start>-<end>".
std::vector<downloadRange> splitDownloadRanges(const std::string& partPath, int64_t from,
                                               int64_t to, int n);

// Writes the part file (when it holds bytes) and then each chunk, in order,
// into the joined file.
common::Status assembleDownload(const std::string& joinedPath, const std::string& partPath,
                                const std::vector<downloadRange>& ranges);

}  // namespace kesto::models
