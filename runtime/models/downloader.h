// The downloader of model files: a size probe sends each file down the
// single-stream or the ranged road, every attempt is retried under one policy,
// and what arrives is verified and moved into place. It owns the download
// client that all of its transfers share.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "common/result.h"
#include "models/download_client.h"

namespace kesto::models {

// One file to fetch into the models folder.
struct artifact {
  std::string filename;
  std::string url;
  std::string sha256;  // 64 lower-case hex digits
  int64_t size = 0;    // 0 or less: not known
};

// What every progress report of a download carries.
struct Progress {
  int64_t Completed = 0;  // bytes on disk so far
  int64_t Total = 0;      // bytes expected
};
using ProgressFn = std::function<void(const Progress&)>;

// The wait before attempt n + 1.
using RetryDelayFn = std::function<std::chrono::milliseconds(int attempt)>;

class Downloader {
 public:
  Downloader(ClientOptions client, RetryDelayFn retryDelay);
  ~Downloader();
  Downloader(const Downloader&) = delete;
  Downloader& operator=(const Downloader&) = delete;

  // Fetches `a` into `finalPath`, going on from what "<finalPath>.part" and
  // its chunk files already hold. A file without a digest is refused, and
  // nothing is installed unverified. A stop ends the download at once and
  // keeps its partial files for the next time.
  common::Status fetch(std::stop_token stop, const std::string& finalPath, const artifact& a,
                       const ProgressFn& progress) const;

 private:
  std::unique_ptr<DownloadClient> client_;
  const RetryDelayFn retryDelay_;
};

}  // namespace kesto::models
