// Download figures on loopback, printed as ratios:
//   - one stream of ours against curl fetching the same file from the same nginx;
//   - four ranges against one stream when nginx limits each connection's rate;
//   - CPU seconds per GiB of a whole pull, verification included.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "models/store.h"
#include "models/testing/pull_fixture.h"
#include "models/testing/rig.h"

using namespace kesto;
using namespace kesto::models::testing;

namespace {

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
  double seconds = 0;
  double transfer = 0;  // until the last byte was on disk, before joining and verification
  double cpu = 0;
  bool ok = false;
};

Run pullOnce(const std::string& home, const std::string& url, const std::string& sha, int64_t size,
             const std::string& caFile) {
  std::filesystem::remove_all(home);
  models::StoreOptions o;
  models::Model m;
  m.ID = "bench";
  m.Filename = "bench.gguf";
  m.DownloadURL = url;
  m.SHA256 = sha;
  m.Size = size;
  o.catalog = {m};
  o.env = [caFile](const char* name) { return std::string(name) == "SSL_CERT_FILE" ? caFile : ""; };
  auto store = models::Store::New(home + "/models", std::move(o));
  Run r;
  if (!store) return r;
  const double c0 = cpuSeconds(), t0 = now();
  std::stop_source stop;
  double last = 0;
  base::Status s = (*store)->Pull(stop.get_token(), "bench", [&](const models::Progress& p) {
    if (p.Completed == p.Total && last == 0) last = now();
  });
  r.transfer = last - t0;
  r.seconds = now() - t0;
  r.cpu = cpuSeconds() - c0;
  r.ok = s.ok();
  if (!s) std::fprintf(stderr, "pull failed: %s\n", s.error().message().c_str());
  return r;
}

double curlOnce(base::Spawner& spawner, const std::string& url, const std::string& caFile,
                const std::string& out) {
  const double t0 = now();
  const int rc = runProgram(
      spawner, {"/usr/bin/curl", "-s", "-f", "--http1.1", "--cacert", caFile, "-o", out, url});
  const double t = now() - t0;
  std::filesystem::remove(out);
  return rc == 0 ? t : -1;
}

template <typename F>
double best(int n, F f) {
  double b = 1e18;
  for (int i = 0; i < n; ++i) b = std::min(b, f());
  return b;
}

}  // namespace

int main() {
  base::Spawner spawner;
  const std::string dir = makeTempDir("kesto-models-bench");
  TestPKI pki = TestPKI::make(spawner, dir);
  if (!pki.error.empty()) {
    std::fprintf(stderr, "%s\n", pki.error.c_str());
    return 1;
  }
  const std::string root = dir + "/files";
  std::filesystem::create_directories(root);
  const int64_t size = 256 * kMiB;
  const std::string data = randomBytes(static_cast<size_t>(size), 7);
  std::ofstream(root + "/f.gguf", std::ios::binary) << data;
  const std::string sha = sha256Hex(data);
  const std::string home = dir + "/home";

  {
    // One stream: nginx without ranges sends our pull down the single-stream road.
    NginxServer one(spawner, dir + "/n1", {root, pki.certFile, pki.keyFile, false, ""});
    NginxServer ranged(spawner, dir + "/n2", {root, pki.certFile, pki.keyFile, true, ""});
    if (!one.running() || !ranged.running()) {
      std::fprintf(stderr, "nginx: %s %s\n", one.error().c_str(), ranged.error().c_str());
      return 1;
    }
    const double curlT = best(
        3, [&] { return curlOnce(spawner, one.url("/f.gguf"), pki.caFile, dir + "/curl.out"); });
    Run single{}, four{};
    single.seconds = 1e18;
    four.seconds = 1e18;
    for (int i = 0; i < 3; ++i) {
      Run r = pullOnce(home, one.url("/f.gguf"), sha, size, pki.caFile);
      if (r.ok && r.seconds < single.seconds) single = r;
      r = pullOnce(home, ranged.url("/f.gguf"), sha, size, pki.caFile);
      if (r.ok && r.seconds < four.seconds) four = r;
    }
    const double gib = static_cast<double>(size) / (1 << 30);
    std::printf("file: %lld MiB over TLS on loopback (best of 3)\n",
                static_cast<long long>(size / kMiB));
    std::printf("curl, one stream:            %.0f MiB/s\n", size / kMiB / curlT);
    std::printf(
        "pull, one stream (+verify):  %.0f MiB/s  ratio to curl %.2f (transfer alone %.2f)\n",
        size / kMiB / single.seconds, curlT / single.seconds, curlT / single.transfer);
    std::printf(
        "pull, four ranges (+join, verify): %.0f MiB/s  ratio to curl %.2f (transfer alone %.2f)\n",
        size / kMiB / four.seconds, curlT / four.seconds, curlT / four.transfer);
    std::printf("CPU per GiB, one stream:  %.2f s\n", single.cpu / gib);
    std::printf("CPU per GiB, four ranges: %.2f s\n", four.cpu / gib);
  }
  {
    // A per-connection rate limit, as many file hosts have: ranges multiply it.
    const int64_t limited = 64 * kMiB;
    std::ofstream(root + "/g.gguf", std::ios::binary)
        << data.substr(0, static_cast<size_t>(limited));
    const std::string gsha =
        sha256Hex(std::string_view(data).substr(0, static_cast<size_t>(limited)));
    NginxServer one(spawner, dir + "/n3", {root, pki.certFile, pki.keyFile, false, "16m"});
    NginxServer ranged(spawner, dir + "/n4", {root, pki.certFile, pki.keyFile, true, "16m"});
    Run a = pullOnce(home, one.url("/g.gguf"), gsha, limited, pki.caFile);
    Run b = pullOnce(home, ranged.url("/g.gguf"), gsha, limited, pki.caFile);
    std::printf(
        "rate limit 16 MiB/s per connection, %lld MiB: one stream %.1f s, four ranges %.1f s, "
        "speed-up %.2fx\n",
        static_cast<long long>(limited / kMiB), a.seconds, b.seconds, a.seconds / b.seconds);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
