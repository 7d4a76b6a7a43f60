// The single-stream road: one resumable GET into the part file, retried,
// verified and moved into place.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "common/file_descriptor.h"
#include "common/files.h"
#include "models/download.h"
#include "models/tail_hasher.h"

namespace kesto::models {

namespace {

// One attempt: asks for what follows the part file and appends it.
common::Status downloadAttempt(std::stop_token stop, DownloadClient& client,
                               const std::string& partPath, const artifact& a,
                               const ProgressFn& progress, TailHasher& hasher) {
  int64_t have = fileSizeOrZero(partPath);
  if (a.size > 0) {
    if (have == a.size) {
      hasher.grown(0, have);
      progress({have, a.size});
      return common::Ok();
    }
    if (have > a.size) {
      hasher.restart();
      if (::unlink(partPath.c_str()) != 0 && errno != ENOENT) {
        return common::errnoError("remove", partPath, errno);
      }
      have = 0;
    }
  }
  hasher.grown(0, have);

  common::FileDescriptor file;
  int64_t expected = a.size;
  const std::string range = have > 0 ? "bytes=" + std::to_string(have) + "-" : "";
  ResponseHandlers handlers;
  handlers.onHead = [&](const ResponseHead& head) -> common::Status {
    if (head.code != 200 && head.code != 206) return downloadHTTPError(head.code, head.status);
    if (head.code == 206) {
      // Appending anything but the bytes that follow the part file would
      // corrupt it; such an answer fails this attempt instead.
      common::Result<ContentRange> cr = parseContentRange(head.hasContentRange, head.contentRange);
      if (!cr || cr->start != have) {
        return common::Repository("模型仓库返回了不匹配的分片范围");
      }
    }
    if (head.code == 200 && have > 0) {  // the whole file came: start over
      hasher.restart();
      have = 0;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (have == 0 ? O_TRUNC : O_APPEND);
    file.reset(::open(partPath.c_str(), flags, 0600));
    if (!file.valid()) return common::errnoError("open", partPath, errno);
    if (expected <= 0 && head.contentLength >= 0) expected = have + head.contentLength;
    return common::Ok();
  };
  handlers.onBody = [&](std::string_view bytes) -> common::Result<bool> {
    // Bytes past the expected size are never written: the digest of the
    // expected length decides.
    bool more = true;
    if (expected > 0 && have + static_cast<int64_t>(bytes.size()) >= expected) {
      bytes = bytes.substr(0, static_cast<size_t>(expected - have));
      more = false;
    }
    if (bytes.empty()) return more;
    if (common::Status s = writeAll(file.get(), bytes, partPath); !s) return s.error();
    have += static_cast<int64_t>(bytes.size());
    hasher.grown(0, have);
    progress({have, expected});
    return more;
  };

  common::Status got = client.get(stop, a.url, range, handlers);
  const int closeErr = file.close();
  if (!got) return got;
  if (closeErr != 0) return common::errnoError("close", partPath, closeErr);
  if (expected > 0 && have < expected) return common::Transport("unexpected EOF");
  return common::Ok();
}

}  // namespace

common::Status fetchSingleStream(std::stop_token stop, DownloadClient& client,
                                 const RetryDelayFn& retryDelay, const std::string& finalPath,
                                 const std::string& partPath, const artifact& a,
                                 const ProgressFn& progress) {
  // The part file is hashed while it grows, a resumed prefix first, so that
  // verification is done when the last byte is.
  TailHasher hasher({TailHasher::Piece{partPath}});
  common::Status s = retryDownload(stop, retryDelay, "模型下载连续中断，已保留进度，请重试: ", [&] {
    return downloadAttempt(stop, client, partPath, a, progress, hasher);
  });
  if (!s) return s;
  return installHashed(hasher.finish(), partPath, finalPath, a.sha256);
}

}  // namespace kesto::models
