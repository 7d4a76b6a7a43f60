// What the runtime adds to a streamed answer: time to the first piece and
// time per piece through Manager::Chat, against a plain libcurl client that
// reads a completion of the same request from the same llama-server. Needs
// KESTO_LLAMA_SERVER; runs on the tiny test model. Arguments are ignored.
#include <curl/curl.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/spawner.h"
#include "common/files.h"
#include "engine/manager.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each round times one answer through Chat and then one direct answer, back to back; the medians
// taken over all rounds damp single slow answers.
constexpr int kRounds = 40;
// The direct client's request body carries the same single user message as throughChat and asks
// for a streamed answer, so both sides stream a reply to the same prompt.
const char kBody[] =
    R"({"max_tokens":2048,"messages":[{"role":"user","content":"Say hello."}],"model":"tiny",)"
    R"("stream":true,"temperature":0.6,"top_p":0.95})";

// Timings of one streamed answer in milliseconds, which summarize derives from the arrival time of
// each piece.
struct Run {
  double firstMs = 0;     // request sent to first piece
  double perPieceMs = 0;  // mean gap between pieces after the first
  // main keeps only rounds with more than one piece in its medians, since a single piece gives no
  // gap between pieces.
  size_t pieces = 0;
};

// The first time is measured from start; the per-piece time spreads the span from the first to the
// last piece over the gaps between them. For example, pieces at 10, 12 and 16 ms give firstMs 10
// and perPieceMs (16-10)/2 = 3. With no pieces both stay 0, and with one piece perPieceMs stays 0.
Run summarize(Clock::time_point start, const std::vector<Clock::time_point>& at) {
  Run r;
  r.pieces = at.size();
  if (at.empty()) return r;
  r.firstMs = std::chrono::duration<double, std::milli>(at.front() - start).count();
  if (at.size() > 1) {
    r.perPieceMs = std::chrono::duration<double, std::milli>(at.back() - at.front()).count() /
                   static_cast<double>(at.size() - 1);
  }
  return r;
}

// A file that cannot be opened reads as an empty string, which the /proc scan below then skips
// because no ')' is found.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The key of our llama-server child, read from its environment, so that the
// plain client can talk to the very process the manager runs.
std::string engineKey() {
  DIR* proc = ::opendir("/proc");
  std::string key;
  while (dirent* e = proc != nullptr ? ::readdir(proc) : nullptr) {
    const std::string pid = e->d_name;
    // Only names that start with a digit from 1 to 9 are process folders.
    if (pid.empty() || pid[0] < '1' || pid[0] > '9') continue;
    const std::string stat = slurp("/proc/" + pid + "/stat");
    // The command name in stat sits in parentheses and may itself contain ')', so the last ')'
    // marks where the fields after the name start.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(llama-server)") == std::string::npos) continue;
    // After the last ')' come a space, the one-letter state and another space, so close + 4 points
    // at the parent pid. Only a llama-server whose parent is this benchmark counts.
    if (std::atol(stat.c_str() + close + 4) != ::getpid()) continue;
    const std::string env = slurp("/proc/" + pid + "/environ");
    const size_t at = env.find("LLAMA_API_KEY=");
    // The environ file holds NUL-separated NAME=value entries; 14 is the length of the prefix, so
    // the value runs up to the next NUL.
    if (at != std::string::npos) key = env.substr(at + 14, env.find('\0', at) - at - 14);
  }
  if (proc != nullptr) ::closedir(proc);
  return key;
}

// State for the libcurl write callback: where to record arrival times, and the bytes of a line not
// yet ended by a line feed, since a chunk may split a line.
struct Direct {
  std::vector<Clock::time_point>* at;
  std::string pending;
};

// Counts the pieces as a thin client would: each complete "data:" line with content.
size_t onDirectData(char* data, size_t size, size_t n, void* user) {
  auto* d = static_cast<Direct*>(user);
  d->pending.append(data, size * n);
  size_t lf;
  // Only complete lines are judged; a trailing partial line waits in pending for the next chunk.
  while ((lf = d->pending.find('\n')) != std::string::npos) {
    if (d->pending.compare(0, 5, "data:") == 0 && d->pending.find("\"content\":\"", 0) < lf) {
      d->at->push_back(Clock::now());
    }
    d->pending.erase(0, lf + 1);
  }
  // Returning the full byte count tells libcurl that the chunk was taken; any other count would
  // abort the transfer.
  return size * n;
}

// A new handle for each request, so connection setup falls inside the time to the first piece,
// because timing starts just before perform.
Run direct(const std::string& url, const std::string& key) {
  std::vector<Clock::time_point> at;
  Direct d{&at, {}};
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("Authorization: Bearer " + key).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // The pattern * turns off any proxy from the environment for every host, so the request goes
  // straight to the local server.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, kBody);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onDirectData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &d);
  const auto start = Clock::now();
  curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return summarize(start, at);
}

// A callback with empty content does not count as a piece.
Run throughChat(kesto::engine::Manager& m, const std::string& model) {
  std::vector<Clock::time_point> at;
  const std::vector<kesto::engine::Message> messages = {{"user", std::string("Say hello.")}};
  const auto start = Clock::now();
  // Passes the same model description that main gave to ensureLoaded.
  common::Status s = m.Chat({}, {"tiny", model, "", 4096}, messages,
                            [&](std::string_view content, std::string_view) {
                              if (!content.empty()) at.push_back(Clock::now());
                              return common::Ok();
                            });
  // A failed answer is reported but is still summarized from whatever pieces arrived.
  if (!s) std::fprintf(stderr, "chat: %s\n", s.error().message().c_str());
  return summarize(start, at);
}

// For an even count this takes the upper of the two middle values, not their mean; an empty list
// gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const char* bin = std::getenv("KESTO_LLAMA_SERVER");
  if (bin == nullptr || *bin == '\0') {
    std::printf("engine_bench: skipped (KESTO_LLAMA_SERVER is not set)\n");
    return 0;
  }
  char tmpl[] = "/tmp/kesto-engine-bench-XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl then holds the path of the created folder.
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string model = common::joinPath(dir, "tiny.gguf");
  // Both paths are single-quoted for the shell; a non-zero exit from the model builder ends the
  // benchmark.
  const std::string make = std::string("'") + KESTO_BIN_DIR + "/kesto-tiny-gguf' '" + model + "'";
  if (std::system(make.c_str()) != 0) return 1;

  int rc = 0;
  {
    kesto::base::Spawner spawner;
    kesto::engine::Manager m(bin, common::joinPath(dir, "logs"), spawner);
    common::Status s = m.ensureLoaded({}, {"tiny", model, "", 4096});
    if (!s) {
      std::fprintf(stderr, "engine_bench: %s\n", s.error().message().c_str());
      rc = 1;
    } else {
      // The key is read only after ensureLoaded has succeeded, once the llama-server child exists.
      const std::string key = engineKey();
      const std::string url = m.baseURL() + "/v1/chat/completions";
      (void)throughChat(m, model);  // warm the engine's caches
      (void)direct(url, key);
      std::vector<double> firstChat, firstDirect, pieceChat, pieceDirect;
      size_t piecesChat = 0, piecesDirect = 0;
      for (int i = 0; i < kRounds; ++i) {
        const Run c = throughChat(m, model);
        const Run d = direct(url, key);
        // A round with fewer than two pieces is left out of the medians but still adds to the
        // piece totals.
        if (c.pieces > 1) {
          firstChat.push_back(c.firstMs);
          pieceChat.push_back(c.perPieceMs);
        }
        if (d.pieces > 1) {
          firstDirect.push_back(d.firstMs);
          pieceDirect.push_back(d.perPieceMs);
        }
        piecesChat += c.pieces;
        piecesDirect += d.pieces;
      }
      const double fc = median(firstChat), fd = median(firstDirect);
      const double pc = median(pieceChat), pd = median(pieceDirect);
      std::printf("rounds %d, pieces: Chat %zu, direct %zu\n", kRounds, piecesChat, piecesDirect);
      std::printf("first piece  median: Chat %.3f ms, direct %.3f ms, added %.3f ms (ratio %.3f)\n",
                  fc, fd, fc - fd, fd > 0 ? fc / fd : 0);
      std::printf("per piece    median: Chat %.4f ms, direct %.4f ms (ratio %.3f)\n", pc, pd,
                  pd > 0 ? pc / pd : 0);
    }
  }
  // The temporary folder is removed whether or not loading succeeded.
  const std::string clean = "rm -rf '" + dir + "'";
  (void)std::system(clean.c_str());
  return rc;
}
