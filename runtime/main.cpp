// kesto-runtime: the local service that keeps conversations, settings and
// models and runs llama-server for the desktop program's page.
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/spawner.h"
#include "common/data_folder_lock.h"
#include "common/files.h"
#include "engine/manager.h"
#include "lifetime.h"
#include "models/store.h"
#include "options.h"
#include "server/app.h"

namespace {

constexpr const char* kVersion = "0.1.0-dev";

// Every connection holds a descriptor; the usual soft limit of 1024 would let
// a few hundred idle clients starve the runtime of files and sockets.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

[[noreturn]] void fatal(const std::string& text) {
  kesto::base::logLine(text);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kesto;
  runtime::blockStopSignals();
  raiseDescriptorLimit();
  // Before any thread: the engine's and the downloads' clients both use curl.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // Every child (llama-server, document helpers) is forked from this one
  // long-lived thread and dies with the runtime, however it ends.
  base::Spawner spawner;

  const pid_t parent = getppid();

  const runtime::RuntimeOptions defaults{
      runtime::envOr("KESTO_LISTEN", "127.0.0.1:11588"),
      runtime::envOr("KESTO_HOME", runtime::defaultHome()),
      runtime::envOr("KESTO_LLAMA_SERVER", ""),
  };
  const runtime::ParseOutcome parsed =
      runtime::parseOptions(std::vector<std::string>(argv + 1, argv + argc), defaults);
  if (parsed.exitCode >= 0) {
    std::fputs(parsed.output.c_str(), stderr);
    return parsed.exitCode;
  }
  const runtime::RuntimeOptions& opts = parsed.options;

  if (common::Status s = common::makeDirs(opts.home); !s) fatal(s.error().message());
  // Held until the process ends; nothing in the folder is read before. The
  // moment of patience covers a runtime still on its way out, as when the
  // desktop program restarts.
  auto folderLock = common::lockDataFolder(opts.home, "kesto-runtime", std::chrono::seconds(2));
  if (!folderLock) {
    base::logLine(folderLock.error().message());
    _exit(folderLock.error().is(common::ErrorKind::kInvalidArgument)
              ? common::kDataFolderHeldExitCode
              : 1);
  }
  auto models = models::Store::New(common::joinPath(opts.home, "models"));
  if (!models) fatal(models.error().message());
  engine::Manager manager(opts.llamaServer, common::joinPath(opts.home, "logs"), spawner);

  // PDF text is taken by a helper program beside this one, so that a fault in
  // the PDF library ends only that helper.
  auto pdfHelper = documents::pdfHelperBesideExecutable();
  const documents::DocumentReader documents(spawner, pdfHelper ? *pdfHelper : "kesto-pdf-text");

  // Read once: the guard compares against these for every request.
  const std::string token = runtime::envOr("KESTO_TOKEN", "");

  // Taken before the stores are read, which takes seconds for a big one: the
  // page's first request waits in the backlog meanwhile instead of being
  // refused and tried again later, and is answered once serving begins.
  auto listener = server::Listener::open(opts.listen, !token.empty());
  if (!listener) fatal(listener.error().message());

  auto app = server::App::New({kVersion, token, opts.home, **models, manager, documents,
                               runtime::envOr("KESTO_DEV_ORIGIN", "")});
  if (!app) fatal(app.error().message());

  std::stop_source service;
  runtime::watchStopSignals(service);
  runtime::watchParent(service, parent);

  base::logLine("[runtime] start listen=" + opts.listen + " home=" + opts.home +
                " engine=" + (manager.Available() ? "true" : "false"));

  const common::Status served = (*app)->Run(service.get_token(), **listener);
  if (!served && !service.stop_requested()) fatal(served.error().message());

  (void)manager.Close();
  if (!served) {
    // Requests still ran when the shutdown gave up; their threads must not
    // see the process tear down around them.
    _exit(0);
  }
  return 0;
}
