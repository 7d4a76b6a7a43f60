// Pulls: what to fetch for a model, the progress over all its files, and the
// size probe that sends each file down the single-stream or the ranged road.
#include <sys/stat.h>

#include "base/files.h"
#include "models/download.h"
#include "models/store.h"

namespace kesto::models {

namespace {

// Any stat failure counts as missing, not only a file that does not exist.
bool missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0;
}

}  // namespace

base::Status Store::Pull(std::stop_token stop, const std::string& id, const ProgressFn& progress) {
  // mu_ is held for the whole pull, so pulls on one Store run one after another.
  std::lock_guard lock(mu_);
  std::optional<Model> m = Get(id);
  if (!m) return base::Error(base::ErrorKind::kNotFound, "未知模型");
  std::vector<artifact> files = {{m->Filename, m->DownloadURL, m->SHA256, m->Size}};
  // The image file is fetched only for a model that supports images and names one.
  if (m->SupportsImage && !m->VisionFilename.empty()) {
    files.push_back({m->VisionFilename, m->VisionURL, m->VisionSHA256, m->VisionSize});
  }
  return pullArtifacts(stop, files, progress);
}

base::Status Store::PullVision(std::stop_token stop, const std::string& id,
                               const ProgressFn& progress) {
  std::lock_guard lock(mu_);
  std::optional<Model> m = Get(id);
  // The image file is only added to a model that is already installed.
  if (!m || !m->SupportsImage)
    return base::Error(base::ErrorKind::kInvalidArgument, "该模型不支持图片");
  if (!m->Installed) return base::Error(base::ErrorKind::kInvalidArgument, "请先下载模型");
  return pullArtifacts(stop, {{m->VisionFilename, m->VisionURL, m->VisionSHA256, m->VisionSize}},
                       progress);
}

base::Status Store::pullArtifacts(std::stop_token stop, const std::vector<artifact>& files,
                                  const ProgressFn& progress) {
  // Files already present are skipped, and total sums only the sizes still to fetch. The pointers
  // stay valid because files outlives both loops.
  std::vector<const artifact*> todo;
  int64_t total = 0;
  for (const artifact& a : files) {
    if (!missing(base::joinPath(dir_, a.filename))) continue;
    todo.push_back(&a);
    total += a.size;
  }
  if (todo.empty()) {
    // Nothing to fetch still gives one report, {1, 1}, so the caller sees completion.
    progress({1, 1});
    return base::Ok();
  }
  int64_t finished = 0;
  for (const artifact* a : todo) {
    base::Status s = pullArtifact(stop, *a, [&](const Progress& p) {
      // Each file's progress is offset by the files finished before it. With files of 100 and 50
      // bytes, the second reporting 20 gives 120 of 150.
      progress({p.Completed + finished, total});
    });
    if (!s) return s;
    finished += a->size;
  }
  return base::Ok();
}

base::Status Store::pullArtifact(std::stop_token stop, const artifact& a,
                                 const ProgressFn& progress) {
  // Nothing is installed unverified: a file without a digest is refused.
  if (a.sha256.empty()) {
    return base::Error(base::ErrorKind::kInvalidArgument, "模型文件缺少校验值，无法安装");
  }
  const std::string finalPath = base::joinPath(dir_, a.filename);
  const std::string partPath = finalPath + ".part";
  // Only files of at least kProbeThreshold bytes are probed for range support; smaller ones always
  // take the single stream.
  if (a.size >= kProbeThreshold) {
    int64_t total = 0;
    bool ranged = false;
    if (base::Status s = rangeDownloadInfoWithRetry(stop, partPath, a, total, ranged); !s) return s;
    if (ranged) {
      // The ranged road works with the size the repository reported, which rangeDownloadInfo has
      // checked against any nonzero catalog size.
      artifact probed = a;
      probed.size = total;
      return pullArtifactParallel(stop, finalPath, partPath, progress, probed);
    }
  }
  return pullArtifactSequential(stop, finalPath, partPath, a, progress);
}

base::Status Store::rangeDownloadInfoWithRetry(std::stop_token stop, const std::string& partPath,
                                               const artifact& a, int64_t& total, bool& ranged) {
  return retryDownload(stop, retryDelay_, "连接模型仓库连续中断，请重试: ", [&] {
    return rangeDownloadInfo(stop, partPath, a, total, ranged);
  });
}

base::Status Store::rangeDownloadInfo(std::stop_token stop, const std::string& partPath,
                                      const artifact& a, int64_t& total, bool& ranged) {
  const int64_t have = fileSizeOrZero(partPath);
  // A part file at least the catalog size needs no probe. The ranged road then verifies it or,
  // when it is too long, drops it.
  if (a.size > 0 && have >= a.size) {
    ranged = true;
    total = a.size;
    return base::Ok();
  }
  ResponseHead head;
  // Asks for the single byte at the resume point, for example bytes=0-0 with nothing kept, and
  // reads only the head.
  const std::string range = "bytes=" + std::to_string(have) + "-" + std::to_string(have);
  base::Status s = client_->get(stop, a.url, range,
                                {[&](const ResponseHead& h) {
                                   head = h;
                                   return base::Ok();
                                 },
                                 // Only the head answers the probe.
                                 [](std::string_view) -> base::Result<bool> { return false; }});
  if (!s) return s;
  // A plain 200 means the repository ignores ranges, so the single stream is used with the catalog
  // size.
  if (head.code == 200) {
    ranged = false;
    total = a.size;
    return base::Ok();
  }
  if (head.code != 206) return downloadHTTPError(head.code, head.status);
  base::Result<ContentRange> cr = parseContentRange(head.hasContentRange, head.contentRange);
  // The answer must start at the requested byte and report a total of at least 1.
  if (!cr || cr->start != have || cr->total < 1) {
    return base::Error(base::ErrorKind::kRepository, "模型仓库返回了无效的分片范围");
  }
  // A catalog size of 0 is taken as unknown, and the remote total is accepted.
  if (a.size > 0 && a.size != cr->total) {
    return base::Error(base::ErrorKind::kRepository, "模型文件大小已变化：目录为 " +
                                                         std::to_string(a.size) + "，远端为 " +
                                                         std::to_string(cr->total));
  }
  ranged = true;
  total = cr->total;
  return base::Ok();
}

}  // namespace kesto::models
