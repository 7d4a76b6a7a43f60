// The downloader: the size probe that sends each file down the single-stream
// or the ranged road.
#include "models/downloader.h"

#include "models/download.h"

namespace kesto::models {

namespace {

// Whether the repository serves `a` in ranges (`ranged`), and its size
// (`total`). A part file that already holds the whole size needs no probe.
common::Status rangeDownloadInfo(std::stop_token stop, DownloadClient& client,
                                 const std::string& partPath, const artifact& a, int64_t& total,
                                 bool& ranged) {
  const int64_t have = fileSizeOrZero(partPath);
  if (a.size > 0 && have >= a.size) {
    ranged = true;
    total = a.size;
    return common::Ok();
  }
  ResponseHead head;
  const std::string range = "bytes=" + std::to_string(have) + "-" + std::to_string(have);
  common::Status s = client.get(stop, a.url, range,
                                {[&](const ResponseHead& h) {
                                   head = h;
                                   return common::Ok();
                                 },
                                 // Only the head answers the probe. An answer of
                                 // the one byte is read to its end, so that its
                                 // connection stays open for a range; a longer
                                 // one (the whole file, say) is not.
                                 [&](std::string_view) -> common::Result<bool> {
                                   return head.code == 206 && head.contentLength == 1;
                                 }});
  if (!s) return s;
  if (head.code == 200) {
    ranged = false;
    total = a.size;
    return common::Ok();
  }
  if (head.code != 206) return downloadHTTPError(head.code, head.status);
  common::Result<ContentRange> cr = parseContentRange(head.hasContentRange, head.contentRange);
  if (!cr || cr->start != have || cr->total < 1) {
    return common::Repository("模型仓库返回了无效的分片范围");
  }
  if (a.size > 0 && a.size != cr->total) {
    return common::Repository("模型文件大小已变化：目录为 " + std::to_string(a.size) + "，远端为 " +
                              std::to_string(cr->total));
  }
  ranged = true;
  total = cr->total;
  return common::Ok();
}

}  // namespace

Downloader::Downloader(ClientOptions client, RetryDelayFn retryDelay)
    : client_(std::make_unique<DownloadClient>(std::move(client))),
      retryDelay_(std::move(retryDelay)) {}

Downloader::~Downloader() = default;

common::Status Downloader::fetch(std::stop_token stop, const std::string& finalPath,
                                 const artifact& a, const ProgressFn& progress) const {
  // Nothing is installed unverified: a file without a digest is refused.
  if (a.sha256.empty()) {
    return common::InvalidArgument("模型文件缺少校验值，无法安装");
  }
  const std::string partPath = finalPath + ".part";
  if (a.size >= kProbeThreshold) {
    int64_t total = 0;
    bool ranged = false;
    common::Status s = retryDownload(stop, retryDelay_, "连接模型仓库连续中断，请重试: ", [&] {
      return rangeDownloadInfo(stop, *client_, partPath, a, total, ranged);
    });
    if (!s) return s;
    if (ranged) {
      artifact probed = a;
      probed.size = total;
      return fetchRanged(stop, *client_, retryDelay_, finalPath, partPath, probed, progress);
    }
  }
  return fetchSingleStream(stop, *client_, retryDelay_, finalPath, partPath, a, progress);
}

}  // namespace kesto::models
