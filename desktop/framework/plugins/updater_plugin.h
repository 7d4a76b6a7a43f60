// Updates of the program: "plugin:updater|check" answers the offered update's
// description (with a resource id) or null, and
// "plugin:updater|download_and_install" {onEvent, rid} downloads, verifies and
// installs it, telling "Started", "Progress" and "Finished" on the channel.
// The install replaces the folder the program runs from; the page then asks
// for a restart, which starts the new program.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "framework/plugin.h"
#include "framework/plugins/updater/release.h"
#include "framework/plugins/updater/updater.h"

namespace framework {

class UpdaterPlugin : public Plugin {
 public:
  struct Options {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
  };

  explicit UpdaterPlugin(Options options);

  std::string name() const override { return "updater"; }
  std::vector<std::string> defaultCommands() const override {
    return {"check", "download_and_install"};
  }
  std::map<std::string, CommandHandler> commands() override;
  // Takes the running version and install folder from the application, and
  // removes the old version an earlier update left beside it.
  void attach(App& app) override;

  // The machine's architecture as the endpoint names it ("x86_64").
  static std::string machineArch();

 private:
  Options options_;
  std::unique_ptr<updater::Updater> updater_;
  // One install at a time: a second would exchange the folders again.
  std::atomic<bool> installing_{false};
  common::Mutex releasesMu_;
  std::map<std::uint64_t, updater::Release> releases_ GUARDED_BY(releasesMu_);
  std::uint64_t nextRid_ GUARDED_BY(releasesMu_) = 1;
};

}  // namespace framework
