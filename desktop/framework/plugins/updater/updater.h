// The update road without a window: ask the endpoint for a newer release,
// then download its package, verify its signature against the trusted key
// before anything is unpacked, unpack it beside the install folder and
// exchange the two folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "framework/plugins/updater/fetch.h"
#include "framework/plugins/updater/release.h"

namespace framework::updater {

// About ten times the program's package (6 MiB, the engine included): a
// package announced or arriving larger is refused, so that an endpoint or
// proxy that misbehaves cannot fill the disk before the signature is checked.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{64} << 20;

struct Settings {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string target;                  // {{target}}
  std::string arch;                    // {{arch}}
  std::string currentVersion;          // {{current_version}}, and what "newer" means
  std::filesystem::path installDir;    // the folder the program runs from
  std::string program;                 // the program's file name inside it
  TrustOptions trust;
  std::uint64_t maxPackageBytes = kMaxPackageBytes;
};

struct DownloadEvent {
  enum class Kind { kStarted, kProgress, kFinished } kind;
  std::optional<std::uint64_t> contentLength;  // kStarted
  std::uint64_t chunkLength = 0;               // kProgress
};
using DownloadEvents = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  // A release newer than the running version, or none (the endpoint answered
  // 204, or offered a version that is not newer).
  common::Result<std::optional<Release>> check() const;

  // Installs the release in place of the running version, once its signature
  // verifies and names this version, target, architecture and package file.
  // On any failure the install folder is as it was and the download is gone.
  common::Status downloadAndInstall(const Release& release, const DownloadEvents& events) const;

 private:
  Settings settings_;
};

}  // namespace framework::updater
