// The ranged road: the missing bytes in up to four ranges fetched at once into
// chunk files, joined behind the part file's prefix and verified as they come,
// and moved into place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/mutex.h"
#include "models/download.h"
#include "models/tail_hasher.h"

namespace kesto::models {

namespace {

constexpr int kRanges = 4;

common::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return common::errnoError("remove", path, errno);
  return common::Ok();
}

// Copies the first `length` bytes of `from` into `to` at `at`, in the kernel
// where it can.
common::Status copyRange(const std::string& from, int64_t length, const joinedFile& to,
                         int64_t at) {
  if (length <= 0) return common::Ok();
  common::FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return common::errnoError("open", from, errno);
  loff_t inOff = 0;
  loff_t outOff = at;
  common::Status s;
  while (s && inOff < length) {
    const ssize_t n = ::copy_file_range(in.get(), &inOff, to.fd.get(), &outOff,
                                        static_cast<size_t>(length - inOff), 0);
    if (n > 0) continue;
    if (n == 0) {
      s = common::errnoError("read", from, EIO);  // shorter than it was a moment ago
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
      break;  // a file system without it: copy through a buffer
    } else {
      s = common::errnoError("copy", from, errno);
    }
  }
  std::vector<char> buf;
  if (s && inOff < length) buf.resize(size_t{1} << 20);
  while (s && inOff < length) {
    const ssize_t n = ::pread(
        in.get(), buf.data(),
        static_cast<size_t>(std::min<int64_t>(length - inOff, static_cast<int64_t>(buf.size()))),
        inOff);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      s = common::errnoError("read", from, n < 0 ? errno : EIO);
      break;
    }
    s = writeAt(to.fd.get(), std::string_view(buf.data(), static_cast<size_t>(n)), outOff, to.path);
    inOff += n;
    outOff += n;
  }
  const int closeErr = in.close();
  if (!s) return s;
  if (closeErr != 0) return common::errnoError("close", from, closeErr);
  return common::Ok();
}

// Results of the range tasks in the order they ended; room for all of them.
class ResultQueue {
 public:
  void put(common::Status s) {
    {
      common::MutexLock lock(mu_);
      items_.push_back(std::move(s));
    }
    cv_.notifyOne();
  }
  common::Status take() {
    common::MutexLock lock(mu_);
    while (items_.empty()) cv_.wait(mu_);
    common::Status s = std::move(items_.front());
    items_.pop_front();
    return s;
  }

 private:
  common::Mutex mu_;
  common::CondVar cv_;
  std::deque<common::Status> items_ GUARDED_BY(mu_);
};

// What the prefix and each range hold, reported as one sum as they grow.
class RangeProgress {
 public:
  RangeProgress(int64_t prefix, int64_t total, std::vector<int64_t> counts,
                const ProgressFn& progress)
      : prefix_(prefix), total_(total), progress_(progress), counts_(std::move(counts)) {}

  void report() {
    common::MutexLock lock(mu_);
    reportLocked();
  }
  void set(size_t k, int64_t count) {
    common::MutexLock lock(mu_);
    counts_[k] = count;
    reportLocked();
  }

 private:
  // Under the lock, so that the sums reach the caller in the order they grew.
  void reportLocked() REQUIRES(mu_) {
    int64_t sum = prefix_;
    for (int64_t c : counts_) sum += c;
    progress_({sum, total_});
  }

  const int64_t prefix_;
  const int64_t total_;
  const ProgressFn& progress_;
  common::Mutex mu_;
  std::vector<int64_t> counts_ GUARDED_BY(mu_);
};

}  // namespace

std::vector<downloadRange> splitDownloadRanges(const std::string& partPath, int64_t from,
                                               int64_t to, int n) {
  std::vector<downloadRange> ranges;
  const int64_t remaining = to - from;
  if (remaining < 1 || n < 1) return ranges;
  const int64_t count = std::min<int64_t>(n, remaining);
  const int64_t chunk = (remaining + count - 1) / count;
  for (int64_t start = from; start < to; start += chunk) {
    const int64_t end = std::min(start + chunk - 1, to - 1);
    ranges.push_back(
        {start, end, partPath + ".chunk-" + std::to_string(start) + "-" + std::to_string(end)});
  }
  return ranges;
}

common::Status assembleDownload(const std::string& joinedPath, const std::string& partPath,
                                const std::vector<downloadRange>& ranges) {
  common::FileDescriptor out(
      ::open(joinedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return common::errnoError("open", joinedPath, errno);
  if (const int err = out.close(); err != 0) return common::errnoError("close", joinedPath, err);
  std::vector<TailHasher::Piece> pieces;
  if (fileSizeOrZero(partPath) > 0) pieces.push_back({partPath, 0, -1, true});
  for (const downloadRange& r : ranges) pieces.push_back({r.path, 0, -1, true});
  TailHasher joiner(std::move(pieces), joinedPath);
  common::Result<std::string> hex = joiner.finish();
  if (!hex) return hex.error();
  return common::Ok();
}

namespace {

common::Status downloadRangeAttempt(std::stop_token stop, DownloadClient& client, int64_t start,
                                    int64_t end, const std::string& chunkPath,
                                    const joinedFile& joined,
                                    const std::function<void(int64_t)>& onCount,
                                    const artifact& a) {
  int64_t have = fileSizeOrZero(chunkPath);
  const int64_t want = end - start + 1;
  if (have == want) {
    onCount(have);
    return common::Ok();
  }
  if (have > want) {
    if (common::Status s = removeFile(chunkPath); !s) return s;
    have = 0;
  }

  common::FileDescriptor chunk;
  // An answer whose stated length ends with the range is read to its end, so
  // that its connection stays open for the next request; any other answer is
  // left at the range's last byte.
  bool endsWithRange = false;
  ResponseHandlers handlers;
  handlers.onHead = [&](const ResponseHead& head) -> common::Status {
    if (head.code != 206) return downloadHTTPError(head.code, head.status);
    endsWithRange = head.contentLength == want - have;
    common::Result<ContentRange> cr = parseContentRange(head.hasContentRange, head.contentRange);
    if (!cr || cr->start != start + have || cr->end != end || cr->total != a.size) {
      return common::Repository("模型仓库返回了不匹配的分片范围");
    }
    chunk.reset(::open(chunkPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!chunk.valid()) return common::errnoError("open", chunkPath, errno);
    return common::Ok();
  };
  handlers.onBody = [&](std::string_view bytes) -> common::Result<bool> {
    // Bytes beyond the range are never taken.
    if (have == want) return false;
    if (static_cast<int64_t>(bytes.size()) > want - have) {
      bytes = bytes.substr(0, static_cast<size_t>(want - have));
    }
    if (common::Status s = writeAll(chunk.get(), bytes, chunkPath); !s) return s.error();
    if (common::Status s = writeAt(joined.fd.get(), bytes, start + have, joined.path); !s) {
      return s.error();
    }
    have += static_cast<int64_t>(bytes.size());
    onCount(have);
    return have < want || endsWithRange;
  };
  const std::string range = "bytes=" + std::to_string(start + have) + "-" + std::to_string(end);
  common::Status got = client.get(stop, a.url, range, handlers);
  const int closeErr = chunk.close();
  if (!got) return got;
  if (closeErr != 0) return common::errnoError("close", chunkPath, closeErr);
  if (have != want) return common::Transport("unexpected EOF");
  return common::Ok();
}

common::Status downloadRangeWithRetry(std::stop_token stop, DownloadClient& client,
                                      const RetryDelayFn& retryDelay, int64_t start, int64_t end,
                                      const std::string& chunkPath, const joinedFile& joined,
                                      const std::function<void(int64_t)>& onCount,
                                      const artifact& a) {
  return retryDownload(stop, retryDelay, "模型分片连续中断，已保留进度，请重试: ", [&] {
    return downloadRangeAttempt(stop, client, start, end, chunkPath, joined, onCount, a);
  });
}

}  // namespace

common::Status fetchRanged(std::stop_token stop, DownloadClient& client,
                           const RetryDelayFn& retryDelay, const std::string& finalPath,
                           const std::string& partPath, const artifact& a,
                           const ProgressFn& progress) {
  const int64_t total = a.size;
  int64_t prefix = fileSizeOrZero(partPath);
  if (prefix > total) {
    if (common::Status s = removeFile(partPath); !s) return s;
    prefix = 0;
  }
  if (prefix == total) return installVerified(partPath, finalPath, a.sha256);

  const std::vector<downloadRange> ranges = splitDownloadRanges(partPath, prefix, total, kRanges);
  std::vector<int64_t> counts(ranges.size(), 0);
  for (size_t k = 0; k < ranges.size(); ++k) {
    const int64_t have = fileSizeOrZero(ranges[k].path);
    if (have > ranges[k].size()) {
      if (common::Status s = removeFile(ranges[k].path); !s) return s;
      continue;
    }
    counts[k] = have;
  }

  // The joined file is written while the ranges run: each range puts its
  // bytes at their place in it as well as in its chunk, and the hasher reads
  // it in order behind them (copying the prefix in as it goes). So the last
  // byte leaves only the hashing of what came out of order, and the file that
  // is installed is the file that was hashed.
  const std::string joinedPath = partPath + ".assembling";
  joinedFile joined{common::FileDescriptor(
                        ::open(joinedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
                    joinedPath};
  if (!joined.fd.valid()) return common::errnoError("open", joinedPath, errno);

  std::stop_source child;
  std::vector<TailHasher::Piece> pieces;
  if (prefix > 0) pieces.push_back({partPath, 0, prefix, true});
  const size_t first = pieces.size();
  for (const downloadRange& r : ranges) pieces.push_back({joinedPath, r.start, r.size(), false});
  auto hasher = std::make_unique<TailHasher>(std::move(pieces), joinedPath,
                                             [&child] { child.request_stop(); });
  if (prefix > 0) hasher->grown(0, prefix, true);

  // `counts` stays what the chunks held at the start; the tasks read their own.
  RangeProgress tally(prefix, total, counts, progress);
  tally.report();

  std::stop_callback forward(stop, [&child] { child.request_stop(); });
  ResultQueue results;
  std::vector<std::thread> tasks;
  tasks.reserve(ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) {
    tasks.emplace_back([&, k] {
      const downloadRange& r = ranges[k];
      // What an earlier pull left in the chunk goes into the joined file first.
      common::Status s = copyRange(r.path, counts[k], joined, r.start);
      if (s) {
        hasher->grown(first + k, counts[k], counts[k] == r.size());
        s = downloadRangeWithRetry(
            child.get_token(), client, retryDelay, r.start, r.end, r.path, joined,
            [&, k](int64_t count) {
              hasher->grown(first + k, count, count == ranges[k].size());
              tally.set(k, count);
            },
            a);
      }
      // The first failure stops the siblings; they end with the cancellation.
      if (!s) child.request_stop();
      results.put(std::move(s));
    });
  }
  std::optional<common::Error> kept;
  for (size_t i = 0; i < ranges.size(); ++i) {
    common::Status s = results.take();
    if (s) continue;
    if (!kept ||
        (kept->is(common::ErrorKind::kCancelled) && !s.error().is(common::ErrorKind::kCancelled))) {
      kept = s.error();
    }
  }
  for (std::thread& t : tasks) t.join();
  child.request_stop();
  if (kept) {
    // A failure to join stopped the ranges; it is what went wrong.
    std::optional<common::Error> joining = hasher->failure();
    hasher.reset();
    (void)::unlink(joinedPath.c_str());
    if (stop.stop_requested()) return common::Cancelled();
    if (joining) return *joining;
    return *kept;
  }

  if (const int err = joined.fd.close(); err != 0)
    return common::errnoError("close", joinedPath, err);
  common::Result<std::string> hex = hasher->finish();
  hasher.reset();
  if (common::Status s = installHashed(hex, joinedPath, finalPath, a.sha256); !s) return s;
  (void)::unlink(partPath.c_str());
  for (const downloadRange& r : ranges) (void)::unlink(r.path.c_str());
  progress({total, total});
  return common::Ok();
}

}  // namespace kesto::models
