// Download figures on loopback, printed as medians of ratios of alternating pairs:
//   - a whole pull of ours, verification included, against curl's bare transfer
//     of the same file from the same nginx, on one stream and in four ranges;
//   - under a per-connection rate limit, the gain of four ranges over one
//     stream, ours (verification included) next to curl's own four ranges
//     against the same nginx, and the ratio of the two gains;
//   - CPU seconds per GiB of a whole pull.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
  common::Status s = (*store)->Pull(stop.get_token(), "bench", [](const models::Progress&) {});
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

// Four curls at once, each fetching one quarter of the file as our ranges do.
double curlRanges(base::Spawner& spawner, const std::string& url, const std::string& caFile,
                  int64_t size, const std::string& dir) {
  const int64_t chunk = (size + 3) / 4;
  std::string script;
  for (int k = 0; k < 4; ++k) {
    const int64_t start = k * chunk;
    const int64_t end = std::min(size, start + chunk) - 1;
    script += "/usr/bin/curl -s -f --http1.1 --cacert '" + caFile + "' -r " +
              std::to_string(start) + "-" + std::to_string(end) + " -o '" + dir + "/curl." +
              std::to_string(k) + "' '" + url + "' & p" + std::to_string(k) + "=$!\n";
  }
  script += "wait $p0 && wait $p1 && wait $p2 && wait $p3\n";
  const double t0 = now();
  const int rc = runProgram(spawner, {"/bin/sh", "-c", script});
  const double t = now() - t0;
  for (int k = 0; k < 4; ++k) std::filesystem::remove(dir + "/curl." + std::to_string(k));
  return rc == 0 ? t : -1;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs `a` and `b` `pairs` times, swapping which goes first in every other
// pair so that neither side always meets a warm or a busy machine, and gives
// the ratio of each pair, `a` over `b`.
template <typename A, typename B>
std::vector<double> pairRatios(int pairs, A a, B b) {
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    double ta, tb;
    if (i % 2 == 0) {
      ta = a();
      tb = b();
    } else {
      tb = b();
      ta = a();
    }
    if (ta > 0 && tb > 0) ratios.push_back(ta / tb);
  }
  return ratios;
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

  const double gib = static_cast<double>(size) / (1 << 30);
  {
    // One stream: nginx without ranges sends our pull down the single-stream road.
    NginxServer one(spawner, dir + "/n1", {root, pki.certFile, pki.keyFile, false, ""});
    NginxServer ranged(spawner, dir + "/n2", {root, pki.certFile, pki.keyFile, true, ""});
    if (!one.running() || !ranged.running()) {
      std::fprintf(stderr, "nginx: %s %s\n", one.error().c_str(), ranged.error().c_str());
      return 1;
    }
    const int pairs = 7;
    std::vector<double> singleCPU, fourCPU;
    auto curl = [&] {
      return curlOnce(spawner, one.url("/f.gguf"), pki.caFile, dir + "/curl.out");
    };
    auto single = [&] {
      Run r = pullOnce(home, one.url("/f.gguf"), sha, size, pki.caFile);
      singleCPU.push_back(r.cpu / gib);
      return r.ok ? r.seconds : -1;
    };
    auto four = [&] {
      Run r = pullOnce(home, ranged.url("/f.gguf"), sha, size, pki.caFile);
      fourCPU.push_back(r.cpu / gib);
      return r.ok ? r.seconds : -1;
    };
    const double singleRatio = median(pairRatios(pairs, single, curl));
    const double fourRatio = median(pairRatios(pairs, four, curl));
    std::printf("file: %lld MiB over TLS on loopback, medians of %d alternating pairs\n",
                static_cast<long long>(size / kMiB), pairs);
    std::printf("whole pull, one stream (verified) / curl transfer:         %.2f\n", singleRatio);
    std::printf("whole pull, four ranges (joined, verified) / curl transfer: %.2f\n", fourRatio);
    std::printf("CPU seconds per GiB: one stream %.2f, four ranges %.2f\n", median(singleCPU),
                median(fourCPU));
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
    auto pull = [&](const NginxServer& server) {
      Run r = pullOnce(home, server.url("/g.gguf"), gsha, limited, pki.caFile);
      return r.ok ? r.seconds : -1;
    };
    // Each round times all four, the order turned about in every other round,
    // so that both gains meet the same machine. A gain is one stream's time
    // over four ranges' time; what the server allows at best is curl fetching
    // the same four ranges at once.
    const int rounds = 7;
    std::vector<double> ourGains, curlGains, ourFour, curlFour, shares;
    for (int i = 0; i < rounds; ++i) {
      double oneOurs = -1, fourOurs = -1, oneCurl = -1, fourCurl = -1;
      auto ours = [&] {
        oneOurs = pull(one);
        fourOurs = pull(ranged);
      };
      auto theirs = [&] {
        oneCurl = curlOnce(spawner, one.url("/g.gguf"), pki.caFile, dir + "/curl.out");
        fourCurl = curlRanges(spawner, ranged.url("/g.gguf"), pki.caFile, limited, dir);
      };
      if (i % 2 == 0) {
        ours();
        theirs();
      } else {
        theirs();
        ours();
      }
      if (oneOurs <= 0 || fourOurs <= 0 || oneCurl <= 0 || fourCurl <= 0) continue;
      ourGains.push_back(oneOurs / fourOurs);
      curlGains.push_back(oneCurl / fourCurl);
      ourFour.push_back(fourOurs);
      curlFour.push_back(fourCurl);
      shares.push_back(ourGains.back() / curlGains.back());
    }
    auto spread = [](const std::vector<double>& v) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f (lowest %.2f, highest %.2f)", median(v),
                    v.empty() ? 0 : *std::min_element(v.begin(), v.end()),
                    v.empty() ? 0 : *std::max_element(v.begin(), v.end()));
      return std::string(text);
    };
    std::printf("rate limit 16 MiB/s per connection, %lld MiB, medians of %d rounds\n",
                static_cast<long long>(limited / kMiB), rounds);
    std::printf("four-range gain (one stream / four ranges), our pull (verified): %s\n",
                spread(ourGains).c_str());
    std::printf("four-range gain (one stream / four ranges), curl (transfer only): %s\n",
                spread(curlGains).c_str());
    std::printf("four ranges in seconds: our pull %.3f, curl %.3f\n", median(ourFour),
                median(curlFour));
    std::printf("our four-range gain / curl's: %.3f (median of the rounds' ratios %s)\n",
                curlGains.empty() ? 0 : median(ourGains) / median(curlGains),
                spread(shares).c_str());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
