/*
 * Connects the page to an updater that `attach` creates, so `attach` must run before either
 * command. "check" asks on the blocking pool for an offered release and files it in `releases_`
 * under a fresh resource id. "download_and_install" looks the release up by that id, installs it
 * on the blocking pool and forwards download events to the page's channel. The `installing_` flag
 * admits one install at a time.
 */
#include "framework/plugins/updater_plugin.h"

#include <sys/utsname.h>

#include "framework/app.h"
#include "framework/paths.h"
#include "framework/plugins/updater/install.h"

namespace framework {

UpdaterPlugin::UpdaterPlugin(Options options) : options_(std::move(options)) {}

std::string UpdaterPlugin::machineArch() {
  utsname name{};
  // When `uname` fails, the endpoint is told "unknown" instead of an architecture.
  if (uname(&name) != 0) return "unknown";
  return name.machine;
}

void UpdaterPlugin::attach(App& app) {
  updater::Settings s;
  s.endpoints = options_.endpoints;
  s.pubkey = options_.pubkey;
  s.target = "linux";
  s.arch = machineArch();
  s.currentVersion = app.context().version;
  // `installDir` is the folder holding the executable and `program` is its bare file name, so
  // /opt/app/bin/app gives /opt/app/bin and app.
  s.installDir = app.executable().parent_path();
  s.program = app.executable().filename().string();
  s.trust = updater::TrustOptions::fromEnvironment();
  // This program has started, so the version it replaced may go.
  updater::removeLeftovers(s.installDir);
  updater_ = std::make_unique<updater::Updater>(std::move(s));
}

std::map<std::string, CommandHandler> UpdaterPlugin::commands() {
  return {
      {"check",
       [this](Invocation& inv) {
         // The job copies `respond` instead of holding `inv`, because it runs on a pool worker and
         // may run after this handler has returned.
         inv.app.pools().spawnBlocking([this, respond = inv.respond] {
           common::Result<std::optional<updater::Release>> found = updater_->check();
           if (!found) return respond.reject(found.error().message());
           if (!*found) return respond.resolve(nullptr);
           const updater::Release& r = **found;
           std::uint64_t rid;
           {
             common::MutexLock lock(releasesMu_);
             // Ids count up from 1 under the lock, so two checks answer 1 and 2, and both releases
             // stay in `releases_`.
             rid = nextRid_++;
             releases_[rid] = r;
           }
           respond.resolve(
               {{"rid", rid},
                {"currentVersion", updater_->settings().currentVersion},
                {"version", r.version},
                {"date", r.pubDate.empty() ? nlohmann::json() : nlohmann::json(r.pubDate)},
                {"body", r.notes},
                {"rawJson", r.raw}});
         });
       }},
      {"download_and_install",
       [this](Invocation& inv) {
         const std::optional<Channel> channel = inv.channel("onEvent");
         const nlohmann::json rid = inv.args.value("rid", nlohmann::json());
         // Only an unsigned integer passes: a string "1" or -1 is refused.
         if (!rid.is_number_unsigned()) return inv.respond.reject("an update needs its rid");
         std::optional<updater::Release> release;
         {
           common::MutexLock lock(releasesMu_);
           auto it = releases_.find(rid.get<std::uint64_t>());
           if (it != releases_.end()) release = it->second;
         }
         if (!release) return inv.respond.reject("no update with that rid");
         // `exchange` returns the old value, so a second call while an install runs sees true and
         // is refused; the flag stays set until the job clears it.
         if (installing_.exchange(true)) {
           return inv.respond.reject("an update is being installed already");
         }
         inv.app.pools().spawnBlocking([this, channel, release = std::move(*release),
                                        respond = inv.respond] {
           common::Status installed = updater_->downloadAndInstall(release, [&channel](
                                                                                const updater::
                                                                                    DownloadEvent&
                                                                                        e) {
             if (!channel) return;
             using Kind = updater::DownloadEvent::Kind;
             if (e.kind == Kind::kStarted) {
               nlohmann::json data = nlohmann::json::object();
               // `contentLength` is left out when the download's length is unknown.
               if (e.contentLength) data["contentLength"] = *e.contentLength;
               channel->send({{"event", "Started"}, {"data", data}});
             } else if (e.kind == Kind::kProgress) {
               channel->send({{"event", "Progress"}, {"data", {{"chunkLength", e.chunkLength}}}});
             } else {
               channel->send({{"event", "Finished"}});
             }
           });
           // Cleared before the page is answered, so a page that retries after a rejection is not
           // refused as busy.
           installing_ = false;
           if (installed) {
             respond.resolve(nullptr);
           } else {
             respond.reject(installed.error().message());
           }
         });
       }},
  };
}

}  // namespace framework
