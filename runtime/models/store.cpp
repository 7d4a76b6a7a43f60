/*
 * Answers what the catalogue holds and which of each model's files sit in the models folder,
 * fetches the missing ones and removes them with their partial files. Install state is never
 * stored: List, Get and the Path lookups stat files on every call, over a copy of the catalogue.
 * Pull, PullVision and Delete hold mu_ for their whole run, so downloads and removals never
 * overlap. pullArtifacts hands each missing file to the downloader in turn and folds per-file
 * progress into one running total. removePartialArtifacts clears the part, assembling and chunk
 * files that a download may leave beside the target.
 */
#include "models/store.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "models/download.h"

namespace kesto::models {

namespace {

// Any stat failure counts as missing, not just ENOENT, so a file that cannot be looked at is
// downloaded again.
bool missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0;
}

// stat succeeds on a directory as well, so a directory under a model's name counts as present.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The file name after the last slash, and the folder before it.
std::pair<std::string, std::string> splitPath(const std::string& path) {
  // For example, "/a/b.part" gives {"/a", "b.part"}, "/b" gives {"/", "b"} and "b" gives {".",
  // "b"}.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

common::Result<std::unique_ptr<Store>> Store::New(std::string dir, StoreOptions options) {
  if (common::Status s = common::makeDirs(dir); !s) return s.error();
  ClientOptions client = std::move(options.client);
  client.proxy = ProxyConfig::fromEnvironment(options.env);
  client.extraCAFile = options.env("SSL_CERT_FILE");
  client.extraCADir = options.env("SSL_CERT_DIR");
  auto downloader = std::make_unique<Downloader>(
      std::move(client), options.retryDelay ? std::move(options.retryDelay) : downloadRetryDelay);
  std::vector<Model> entries =
      options.catalog.empty() ? std::vector<Model>(catalog()) : std::move(options.catalog);
  // Built with new rather than make_unique, because make_unique cannot reach the private
  // constructor.
  return std::unique_ptr<Store>(
      new Store(std::move(dir), std::move(entries), std::move(downloader)));
}

Store::Store(std::string dir, std::vector<Model> entries, std::unique_ptr<Downloader> downloader)
    : dir_(std::move(dir)), catalog_(std::move(entries)), downloader_(std::move(downloader)) {}

Store::~Store() = default;

bool Store::present(const std::string& filename) const {
  return pathExists(common::joinPath(dir_, filename));
}

// The copy keeps catalog_ itself free of install state. A projector counts only for a model that
// supports images and names one.
std::vector<Model> Store::List() const {
  std::vector<Model> models = catalog_;
  for (Model& m : models) {
    m.Installed = present(m.Filename);
    m.VisionInstalled = m.SupportsImage && !m.VisionFilename.empty() && present(m.VisionFilename);
  }
  return models;
}

// Each lookup stats the files of every catalogue model, then compares IDs exactly, so case
// matters. The element is moved out of the temporary listing, avoiding a copy.
std::optional<Model> Store::Get(const std::string& id) const {
  for (Model& m : List()) {
    // cppcheck-suppress returnStdMoveLocal ; an element of the listing, not a local
    if (m.ID == id) return std::move(m);
  }
  return std::nullopt;
}

common::Result<std::string> Store::Path(const std::string& id) const {
  std::optional<Model> m = Get(id);
  if (!m) return common::NotFound("未知模型");
  if (!m->Installed) return common::NotFound("模型尚未下载");
  return common::joinPath(dir_, m->Filename);
}

// An unknown ID also gets "该模型不支持图片", not "未知模型".
common::Result<std::string> Store::VisionPath(const std::string& id) const {
  std::optional<Model> m = Get(id);
  if (!m || !m->SupportsImage || m->VisionFilename.empty()) {
    return common::InvalidArgument("该模型不支持图片");
  }
  if (!m->VisionInstalled) return common::NotFound(std::string(kVisionNotDownloaded));
  return common::joinPath(dir_, m->VisionFilename);
}

// The lock makes a delete wait for a running pull, so it never removes files a download is still
// writing.
common::Status Store::Delete(const std::string& id) {
  common::MutexLock lock(mu_);
  std::optional<Model> m = Get(id);
  if (!m) return common::NotFound("未知模型");

  const std::string modelPath = common::joinPath(dir_, m->Filename);
  // An already missing model file is fine. Any other unlink failure returns before the projector
  // or any partial file is touched.
  if (::unlink(modelPath.c_str()) != 0 && errno != ENOENT) {
    return common::errnoError("remove", modelPath, errno);
  }
  removePartialArtifacts(modelPath);
  if (!m->VisionFilename.empty()) {
    const std::string visionPath = common::joinPath(dir_, m->VisionFilename);
    (void)::unlink(visionPath.c_str());
    removePartialArtifacts(visionPath);
  }
  return common::Ok();
}

common::Status Store::Pull(std::stop_token stop, const std::string& id,
                           const ProgressFn& progress) {
  common::MutexLock lock(mu_);
  std::optional<Model> m = Get(id);
  if (!m) return common::NotFound("未知模型");
  // The model file always comes first; pullArtifacts skips whichever entries are already present.
  std::vector<artifact> files = {{m->Filename, m->DownloadURL, m->SHA256, m->Size}};
  if (m->SupportsImage && !m->VisionFilename.empty()) {
    files.push_back({m->VisionFilename, m->VisionURL, m->VisionSHA256, m->VisionSize});
  }
  return pullArtifacts(stop, files, progress);
}

common::Status Store::PullVision(std::stop_token stop, const std::string& id,
                                 const ProgressFn& progress) {
  common::MutexLock lock(mu_);
  std::optional<Model> m = Get(id);
  if (!m || !m->SupportsImage) return common::InvalidArgument("该模型不支持图片");
  if (!m->Installed) return common::InvalidArgument("请先下载模型");
  return pullArtifacts(stop, {{m->VisionFilename, m->VisionURL, m->VisionSHA256, m->VisionSize}},
                       progress);
}

// total covers only the missing files. With a missing 4000-byte model and 600-byte projector,
// total is 4600, and 100 bytes into the projector progress reports {4100, 4600}.
common::Status Store::pullArtifacts(std::stop_token stop, const std::vector<artifact>& files,
                                    const ProgressFn& progress) {
  std::vector<const artifact*> todo;
  int64_t total = 0;
  for (const artifact& a : files) {
    if (!missing(common::joinPath(dir_, a.filename))) continue;
    todo.push_back(&a);
    total += a.size;
  }
  if (todo.empty()) {
    // {1, 1} tells the caller the pull is complete even when nothing was fetched.
    progress({1, 1});
    return common::Ok();
  }
  int64_t finished = 0;
  for (const artifact* a : todo) {
    common::Status s =
        downloader_->fetch(stop, common::joinPath(dir_, a->filename), *a, [&](const Progress& p) {
          progress({p.Completed + finished, total});
        });
    // The first failure ends the pull; files finished before it stay installed.
    if (!s) return s;
    finished += a->size;
  }
  return common::Ok();
}

void removePartialArtifacts(const std::string& path) {
  const std::string part = path + ".part";
  (void)::unlink(part.c_str());
  (void)::unlink((part + ".assembling").c_str());

  // Chunk names are matched by listing the folder: a pattern would misread a
  // data folder whose path holds "[" or "*".
  const auto [folder, partName] = splitPath(part);
  // For "m.part" the prefix is "m.part.chunk-". It matches "m.part.chunk-0-99" and
  // "m.part.chunk-", but not "m.part.chunk" or "xm.part.chunk-0-1".
  const std::string chunkPrefix = partName + ".chunk-";
  DIR* d = ::opendir(folder.c_str());
  // An unreadable folder just leaves the chunk files in place, in line with ignoring failures.
  if (d == nullptr) return;
  std::vector<std::string> chunks;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.starts_with(chunkPrefix)) chunks.emplace_back(name);
  }
  ::closedir(d);
  // Names are gathered first and removed after closedir, so the folder is never changed while it
  // is being read.
  for (const std::string& name : chunks) (void)::unlink(common::joinPath(folder, name).c_str());
}

}  // namespace kesto::models
