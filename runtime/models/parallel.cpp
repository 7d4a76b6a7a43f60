// The ranged road: the missing bytes in up to four ranges fetched at once into
// chunk files, joined behind the part file's prefix, verified and moved into place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "models/download.h"
#include "models/store.h"

namespace kesto::models {

namespace {

// The number of ranges pullArtifactParallel asks splitDownloadRanges for; fewer come back when
// fewer bytes remain or when the rounded-up chunk size covers the span early.
constexpr int kRanges = 4;

// A file that is already gone counts as removed, so stale part or chunk files can be cleared
// without checking first.
base::Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return localFileError("remove", path, errno);
  return base::Ok();
}

// Copies all of `in` to the end of `out`, in the kernel where it can.
base::Status copyWhole(int in, int out, const std::string& inPath, const std::string& outPath) {
  for (;;) {
    // With null offsets the call copies from and advances both file offsets, up to 1 GiB per call.
    // A return of 0 marks the end of the input.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return base::Ok();
    if (errno == EINTR) continue;
    // These errors are taken to mean the kernel copy cannot be used for these files. The buffer
    // loop below then continues from the offsets the kernel copy already advanced, so bytes copied
    // before the fallback are not repeated. Any other error is reported.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
      return localFileError("copy", inPath, errno);
    }
    break;  // a file system without it: copy through a buffer
  }
  // 1 MiB buffer; a short read is written as it is and the loop reads on until 0.
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return localFileError("read", inPath, errno);
    }
    if (n == 0) return base::Ok();
    if (base::Status s =
            writeAll(out, std::string_view(buf.data(), static_cast<size_t>(n)), outPath);
        !s) {
      return s;
    }
  }
}

// Appends the whole file at inPath to out. A copy error wins over a close error, and the
// descriptor is closed on every path after a successful open.
base::Status appendFile(int out, const std::string& inPath, const std::string& outPath) {
  const int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return localFileError("open", inPath, errno);
  base::Status copied = copyWhole(in, out, inPath, outPath);
  // errno is saved at once, because building the copy error would not preserve it.
  const int closeErr = ::close(in) != 0 ? errno : 0;
  if (!copied) return copied;
  if (closeErr != 0) return localFileError("close", inPath, closeErr);
  return base::Ok();
}

// Results of the range tasks in the order they ended; room for all of them.
class ResultQueue {
 public:
  // The deque grows without bound, so put never blocks. A task can therefore finish even when
  // nobody is taking yet. The notify comes after the lock is released.
  void put(base::Status s) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(s));
    }
    cv_.notify_one();
  }
  // Blocks until at least one result is queued, then hands them out first in, first out.
  base::Status take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    base::Status s = std::move(items_.front());
    items_.pop_front();
    return s;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Status> items_;
};

}  // namespace

// Splits the half-open byte span [from, to) into up to n inclusive ranges of equal rounded-up
// size, the last one shorter. For example, from 0 to 10 with n 4 gives chunk 3 and ranges 0-2,
// 3-5, 6-8, 9-9. From 0 to 9 gives only 0-2, 3-5, 6-8. Chunk file names carry start and end, so a
// later pull with the same prefix finds the same files. An empty span or n below 1 yields no
// ranges.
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

// Writes the part file's prefix and then each chunk, in range order, into joinedPath. It stops at
// the first failure. O_TRUNC makes a leftover joined file from an earlier attempt start over.
base::Status assembleDownload(const std::string& joinedPath, const std::string& partPath,
                              const std::vector<downloadRange>& ranges) {
  const int out = ::open(joinedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return localFileError("open", joinedPath, errno);
  base::Status s;
  // An absent or empty part file means the ranges start at byte 0, so there is no prefix to copy.
  if (fileSizeOrZero(partPath) > 0) s = appendFile(out, partPath, joinedPath);
  for (size_t i = 0; s && i < ranges.size(); ++i) s = appendFile(out, ranges[i].path, joinedPath);
  const int closeErr = ::close(out) != 0 ? errno : 0;
  if (!s) return s;
  if (closeErr != 0) return localFileError("close", joinedPath, closeErr);
  return base::Ok();
}

base::Status Store::pullArtifactParallel(std::stop_token stop, const std::string& finalPath,
                                         const std::string& partPath, const ProgressFn& progress,
                                         const artifact& a) {
  const int64_t total = a.size;
  int64_t prefix = fileSizeOrZero(partPath);
  // A part file longer than the whole artifact cannot be a prefix of it. It is dropped and every
  // byte is fetched by ranges.
  if (prefix > total) {
    if (base::Status s = removeFile(partPath); !s) return s;
    prefix = 0;
  }
  // The part file already holds every byte, so it goes straight to verification with no request
  // and no progress report.
  if (prefix == total) return installVerified(partPath, finalPath, a.sha256);

  const std::vector<downloadRange> ranges = splitDownloadRanges(partPath, prefix, total, kRanges);
  std::vector<int64_t> counts(ranges.size(), 0);
  for (size_t k = 0; k < ranges.size(); ++k) {
    const int64_t have = fileSizeOrZero(ranges[k].path);
    // A chunk larger than its range is discarded and its count stays 0. A smaller one is kept so
    // its download resumes, and its bytes already count in the first report.
    if (have > ranges[k].size()) {
      if (base::Status s = removeFile(ranges[k].path); !s) return s;
      continue;
    }
    counts[k] = have;
  }

  std::mutex progressMu;  // guards counts; serialises the reports
  // Must be called with progressMu held. The reported figure is the prefix plus every range's
  // current count; for example, a prefix of 100 and counts 10, 0, 5, 0 report 115 of total.
  auto reportLocked = [&] {
    int64_t sum = prefix;
    for (int64_t c : counts) sum += c;
    progress({sum, total});
  };
  {
    std::lock_guard lock(progressMu);
    reportLocked();
  }

  std::stop_source child;
  // Ties the caller's stop to the child source, so one failing task can cancel its siblings
  // without touching the caller's source. A stop already requested fires the callback at once.
  std::stop_callback forward(stop, [&child] { child.request_stop(); });
  ResultQueue results;
  std::vector<std::thread> tasks;
  tasks.reserve(ranges.size());
  for (size_t k = 0; k < ranges.size(); ++k) {
    // Every capture is by reference. This holds because all the threads are joined below before
    // these locals go out of scope.
    tasks.emplace_back([&, k] {
      base::Status s = downloadRangeWithRetry(
          child.get_token(), ranges[k].start, ranges[k].end, ranges[k].path,
          [&, k](int64_t count) {
            std::lock_guard lock(progressMu);
            counts[k] = count;
            reportLocked();
          },
          a);
      // The first failure stops the siblings; they end with the cancellation.
      if (!s) child.request_stop();
      results.put(std::move(s));
    });
  }
  std::optional<base::Error> kept;
  // Takes exactly one result per task. The first error is kept, but a later non-cancellation error
  // replaces a kept cancellation. A range that fails with a transport error, while its siblings
  // end cancelled, is therefore reported whatever order they finish in.
  for (size_t i = 0; i < ranges.size(); ++i) {
    base::Status s = results.take();
    if (s) continue;
    if (!kept ||
        (kept->is(base::ErrorKind::kCancelled) && !s.error().is(base::ErrorKind::kCancelled))) {
      kept = s.error();
    }
  }
  for (std::thread& t : tasks) t.join();
  child.request_stop();
  if (kept) {
    // When the caller asked to stop, that is reported as cancellation rather than as any error a
    // task ended with.
    if (stop.stop_requested()) return cancelledError();
    return *kept;
  }

  // The part file is not extended in place. The prefix and chunks are joined into a sibling file,
  // and only that file is verified and installed.
  const std::string joinedPath = partPath + ".assembling";
  if (base::Status s = assembleDownload(joinedPath, partPath, ranges); !s) return s;
  if (base::Status s = installVerified(joinedPath, finalPath, a.sha256); !s) return s;
  (void)::unlink(partPath.c_str());
  for (const downloadRange& r : ranges) (void)::unlink(r.path.c_str());
  progress({total, total});
  return base::Ok();
}

base::Status Store::downloadRangeWithRetry(std::stop_token stop, int64_t start, int64_t end,
                                           const std::string& chunkPath,
                                           const std::function<void(int64_t)>& onCount,
                                           const artifact& a) {
  // Each attempt starts again from whatever the chunk file holds, so the bytes fetched before an
  // interruption are kept across retries.
  return retryDownload(stop, retryDelay_, "模型分片连续中断，已保留进度，请重试: ", [&] {
    return downloadRangeAttempt(stop, start, end, chunkPath, onCount, a);
  });
}

base::Status Store::downloadRangeAttempt(std::stop_token stop, int64_t start, int64_t end,
                                         const std::string& chunkPath,
                                         const std::function<void(int64_t)>& onCount,
                                         const artifact& a) {
  // The size on disk decides where this attempt resumes. A chunk that is already full is reported
  // and succeeds with no request.
  int64_t have = fileSizeOrZero(chunkPath);
  const int64_t want = end - start + 1;
  if (have == want) {
    onCount(have);
    return base::Ok();
  }
  if (have > want) {
    if (base::Status s = removeFile(chunkPath); !s) return s;
    have = 0;
  }

  int fd = -1;
  ResponseHandlers handlers;
  handlers.onHead = [&](const ResponseHead& head) -> base::Status {
    // Only a 206 whose Content-Range is exactly the requested span, with the artifact's total, is
    // accepted. For start 100, have 40 and end 199, that means 140-199. Anything else would append
    // bytes at the wrong place in the chunk.
    if (head.code != 206) return downloadHTTPError(head.code, head.status);
    base::Result<ContentRange> cr = parseContentRange(head.hasContentRange, head.contentRange);
    if (!cr || cr->start != start + have || cr->end != end || cr->total != a.size) {
      return base::Error(base::ErrorKind::kRepository, "模型仓库返回了不匹配的分片范围");
    }
    // Opened only after the head is accepted. O_APPEND puts the new bytes after those already
    // kept.
    fd = ::open(chunkPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return localFileError("open", chunkPath, errno);
    return base::Ok();
  };
  handlers.onBody = [&](std::string_view bytes) -> base::Result<bool> {
    // Bytes beyond the range are never taken.
    if (static_cast<int64_t>(bytes.size()) > want - have) {
      bytes = bytes.substr(0, static_cast<size_t>(want - have));
    }
    if (base::Status s = writeAll(fd, bytes, chunkPath); !s) return s.error();
    have += static_cast<int64_t>(bytes.size());
    onCount(have);
    // The result tells whether more bytes are wanted; it turns false once the range is full.
    return have < want;
  };
  // The request resumes at start + have. For example, start 100, have 40 and end 199 ask for
  // bytes=140-199.
  const std::string range = "bytes=" + std::to_string(start + have) + "-" + std::to_string(end);
  base::Status got = client_->get(stop, a.url, range, handlers);
  // fd stays -1 when the head was refused or open failed, and then there is nothing to close.
  const int closeErr = fd >= 0 && ::close(fd) != 0 ? errno : 0;
  if (!got) return got;
  if (closeErr != 0) return localFileError("close", chunkPath, closeErr);
  // The response ended before the range was full. This is returned as a transport error, with the
  // bytes received so far kept in the chunk file.
  if (have != want) return base::Error(base::ErrorKind::kTransport, "unexpected EOF");
  return base::Ok();
}

}  // namespace kesto::models
