#include "models/tail_hasher.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "models/download.h"

namespace kesto::models {

namespace {

constexpr size_t kHashRead = size_t{1} << 20;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

std::string hexOf(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct TailHasher::State {
  const std::vector<std::string> paths;
  const std::string joinedPath;
  const std::function<void()> onFailure;

  mutable std::mutex mu;          // guards everything below up to `thread`
  std::condition_variable wake;   // the writers have news for the hasher
  std::condition_variable ended;  // the hasher is done, one way or the other
  std::vector<int64_t> lengths;
  std::vector<char> complete;
  uint64_t restarts = 0;
  bool finishing = false;
  bool stopping = false;
  bool done = false;
  std::optional<base::Error> failed;
  std::string hex;

  std::thread thread;

  State(std::vector<std::string> p, std::string j, std::function<void()> f)
      : paths(std::move(p)),
        joinedPath(std::move(j)),
        onFailure(std::move(f)),
        lengths(paths.size(), 0),
        complete(paths.size(), 0) {}

  void run();
  void end(std::optional<base::Error> failure, std::string digest) {
    {
      std::lock_guard lock(mu);
      failed = std::move(failure);
      hex = std::move(digest);
      done = true;
    }
    ended.notify_all();
  }
};

// Owned by the hasher's thread alone: where it is and what it holds open.
void TailHasher::State::run() {
  Digest ctx(EVP_MD_CTX_new());
  if (!ctx) return end(base::Internal("sha256: cannot start"), "");
  std::vector<char> buf(kHashRead);
  std::vector<int> fds(paths.size(), -1);
  int out = -1;
  int64_t written = 0;  // bytes in the joined file
  size_t cur = 0;
  int64_t off = 0;
  uint64_t seen = ~uint64_t{0};

  auto fail = [&](base::Error e) {
    for (int& fd : fds) closeFd(fd);
    closeFd(out);
    end(std::move(e), "");
    if (onFailure) onFailure();
  };

  for (;;) {
    int64_t avail = 0;
    {
      std::unique_lock lock(mu);
      wake.wait(lock, [&] {
        if (stopping || restarts != seen) return true;
        if (cur == paths.size()) return finishing;
        return lengths[cur] > off || complete[cur] != 0;
      });
      if (stopping) break;
      if (restarts != seen) {
        seen = restarts;
        lock.unlock();
        for (int& fd : fds) closeFd(fd);
        cur = 0;
        off = 0;
        if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
          return fail(base::Internal("sha256: cannot start"));
        }
        if (!joinedPath.empty()) {
          if (out < 0) {
            out = ::open(joinedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0) return fail(localFileError("open", joinedPath, errno));
          } else if (::ftruncate(out, 0) != 0) {
            return fail(localFileError("write", joinedPath, errno));
          }
          written = 0;
        }
        continue;
      }
      if (cur == paths.size()) break;  // finishing, and all is hashed
      if (lengths[cur] <= off) {       // complete, and all of it hashed
        // A file that shrank under the hash would be installed unverified.
        if (lengths[cur] < off) {
          lock.unlock();
          return fail(localFileError("read", paths[cur], EIO));
        }
        lock.unlock();
        closeFd(fds[cur]);
        ++cur;
        off = 0;
        continue;
      }
      avail = lengths[cur] - off;
    }

    const std::string& path = paths[cur];
    if (fds[cur] < 0) {
      fds[cur] = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fds[cur] < 0) return fail(localFileError("open", path, errno));
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(avail, kHashRead));
    const ssize_t n = ::pread(fds[cur], buf.data(), want, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(localFileError("read", path, errno));
    }
    if (n == 0) {
      // Shorter than reported: only a restart that is under way may do that.
      std::lock_guard lock(mu);
      if (restarts != seen) continue;
      return fail(localFileError("read", path, EIO));
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    if (out >= 0) {
      std::string_view bytes(buf.data(), static_cast<size_t>(n));
      while (!bytes.empty()) {
        const ssize_t w = ::pwrite(out, bytes.data(), bytes.size(), written);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(localFileError("write", joinedPath, errno));
        }
        bytes.remove_prefix(static_cast<size_t>(w));
        written += w;
      }
    }
    off += n;
  }

  for (int& fd : fds) closeFd(fd);
  bool stopped;
  {
    std::lock_guard lock(mu);
    stopped = stopping;
  }
  if (stopped) {
    closeFd(out);
    return end(base::Cancelled(), "");
  }
  if (out >= 0 && ::close(out) != 0) return fail(localFileError("close", joinedPath, errno));
  end(std::nullopt, hexOf(ctx.get()));
}

TailHasher::TailHasher(std::vector<std::string> paths, std::string joinedPath,
                       std::function<void()> onFailure)
    : state_(
          std::make_unique<State>(std::move(paths), std::move(joinedPath), std::move(onFailure))) {
  state_->restarts = 1;  // the first "restart" opens the joined file and starts the digest
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

TailHasher::~TailHasher() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_one();
  state_->thread.join();
}

void TailHasher::grown(size_t k, int64_t length, bool complete) {
  {
    std::lock_guard lock(state_->mu);
    state_->lengths[k] = length;
    if (complete) state_->complete[k] = 1;
  }
  state_->wake.notify_one();
}

void TailHasher::restart() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->restarts;
    std::fill(state_->lengths.begin(), state_->lengths.end(), 0);
    std::fill(state_->complete.begin(), state_->complete.end(), 0);
  }
  state_->wake.notify_one();
}

base::Result<std::string> TailHasher::finish() {
  std::vector<int64_t> sizes;
  for (const std::string& p : state_->paths) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return localFileError("open", p, errno);
    sizes.push_back(st.st_size);
  }
  std::unique_lock lock(state_->mu);
  // The whole of every file is verified, whatever was reported of it.
  state_->lengths = sizes;
  std::fill(state_->complete.begin(), state_->complete.end(), 1);
  state_->finishing = true;
  state_->wake.notify_one();
  state_->ended.wait(lock, [&] { return state_->done; });
  if (state_->failed) return *state_->failed;
  return state_->hex;
}

std::optional<base::Error> TailHasher::failure() const {
  std::lock_guard lock(state_->mu);
  return state_->failed;
}

}  // namespace kesto::models
