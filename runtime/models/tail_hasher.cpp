#include "models/tail_hasher.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>

#include "common/file_descriptor.h"
#include "common/files.h"
#include "common/hex.h"
#include "common/mutex.h"
#include "models/download.h"

namespace kesto::models {

namespace {

constexpr size_t kHashRead = size_t{1} << 20;
constexpr int64_t kWakeStep = int64_t{1} << 20;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

std::string hexOf(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  return common::hexOf({digest, len});
}

}  // namespace

struct TailHasher::State {
  const std::vector<Piece> pieces;
  const std::string joinedPath;
  const std::function<void()> onFailure;

  mutable common::Mutex mu;
  common::CondVar wake;   // the writers have news for the hasher
  common::CondVar ended;  // the hasher is done, one way or the other
  std::vector<int64_t> lengths GUARDED_BY(mu);
  // The length at which the hasher was last woken, per file.
  std::vector<int64_t> woken GUARDED_BY(mu);
  std::vector<char> complete GUARDED_BY(mu);
  uint64_t restarts GUARDED_BY(mu) = 1;  // the first "restart" starts the digest
  bool finishing GUARDED_BY(mu) = false;
  bool stopping GUARDED_BY(mu) = false;
  bool done GUARDED_BY(mu) = false;
  std::optional<common::Error> failed GUARDED_BY(mu);
  std::string hex GUARDED_BY(mu);

  std::thread thread;

  State(std::vector<Piece> p, std::string j, std::function<void()> f)
      : pieces(std::move(p)),
        joinedPath(std::move(j)),
        onFailure(std::move(f)),
        lengths(pieces.size(), 0),
        woken(pieces.size(), 0),
        complete(pieces.size(), 0) {}

  void run();
  // Whether the hasher, at byte `off` of piece `cur` after restart `seen`,
  // has something to do.
  bool hasNews(size_t cur, int64_t off, uint64_t seen) const REQUIRES(mu) {
    if (stopping || restarts != seen) return true;
    if (cur == pieces.size()) return finishing;
    return lengths[cur] > off || complete[cur] != 0;
  }
  void end(std::optional<common::Error> failure, std::string digest) {
    {
      common::MutexLock lock(mu);
      failed = std::move(failure);
      hex = std::move(digest);
      done = true;
    }
    ended.notifyAll();
  }
};

// Owned by the hasher's thread alone: where it is and what it holds open.
void TailHasher::State::run() {
  Digest ctx(EVP_MD_CTX_new());
  if (!ctx) return end(common::Internal("sha256: cannot start"), "");
  std::vector<char> buf(kHashRead);
  std::vector<common::FileDescriptor> fds(pieces.size());
  common::FileDescriptor out;
  int64_t total = 0;  // bytes hashed: where the next byte falls in the whole
  size_t cur = 0;
  int64_t off = 0;  // bytes hashed of piece `cur`
  uint64_t seen = ~uint64_t{0};

  auto fail = [&](common::Error e) {
    fds.clear();
    out.reset();
    end(std::move(e), "");
    if (onFailure) onFailure();
  };

  for (;;) {
    int64_t avail = 0;  // bytes of piece `cur` to hash next
    bool restarted = false;
    bool pieceDone = false;  // complete, and all of it hashed
    bool shrank = false;
    {
      common::MutexLock lock(mu);
      while (!hasNews(cur, off, seen)) wake.wait(mu);
      if (stopping) break;
      if (restarts != seen) {
        seen = restarts;
        restarted = true;
      } else if (cur == pieces.size()) {
        break;  // finishing, and all is hashed
      } else if (lengths[cur] <= off) {
        pieceDone = true;
        shrank = lengths[cur] < off;
      } else {
        avail = lengths[cur] - off;
      }
    }
    if (restarted) {
      for (common::FileDescriptor& fd : fds) fd.reset();
      cur = 0;
      off = 0;
      total = 0;
      if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return fail(common::Internal("sha256: cannot start"));
      }
      continue;
    }
    if (pieceDone) {
      // A file that shrank under the hash would be installed unverified.
      if (shrank) return fail(common::errnoError("read", pieces[cur].path, EIO));
      fds[cur].reset();
      ++cur;
      off = 0;
      continue;
    }

    const Piece& piece = pieces[cur];
    if (!fds[cur].valid()) {
      fds[cur].reset(::open(piece.path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fds[cur].valid()) return fail(common::errnoError("open", piece.path, errno));
    }
    if (piece.join && !out.valid()) {
      out.reset(::open(joinedPath.c_str(), O_WRONLY | O_CLOEXEC));
      if (!out.valid()) return fail(common::errnoError("open", joinedPath, errno));
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(avail, kHashRead));
    const ssize_t n = ::pread(fds[cur].get(), buf.data(), want, piece.offset + off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(common::errnoError("read", piece.path, errno));
    }
    if (n == 0) {
      // Shorter than reported: only a restart that is under way may do that.
      bool restarting;
      {
        common::MutexLock lock(mu);
        restarting = restarts != seen;
      }
      if (restarting) continue;
      return fail(common::errnoError("read", piece.path, EIO));
    }
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    if (piece.join) {
      std::string_view bytes(buf.data(), static_cast<size_t>(n));
      for (int64_t at = total; !bytes.empty();) {
        const ssize_t w = ::pwrite(out.get(), bytes.data(), bytes.size(), at);
        if (w < 0) {
          if (errno == EINTR) continue;
          return fail(common::errnoError("write", joinedPath, errno));
        }
        bytes.remove_prefix(static_cast<size_t>(w));
        at += w;
      }
    }
    off += n;
    total += n;
  }

  fds.clear();
  bool stopped;
  {
    common::MutexLock lock(mu);
    stopped = stopping;
  }
  if (stopped) {
    out.reset();
    return end(common::Cancelled(), "");
  }
  if (const int err = out.close(); err != 0)
    return fail(common::errnoError("close", joinedPath, err));
  end(std::nullopt, hexOf(ctx.get()));
}

TailHasher::TailHasher(std::vector<Piece> pieces, std::string joinedPath,
                       std::function<void()> onFailure)
    : state_(
          std::make_unique<State>(std::move(pieces), std::move(joinedPath), std::move(onFailure))) {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

TailHasher::~TailHasher() {
  {
    common::MutexLock lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notifyOne();
  state_->thread.join();
}

void TailHasher::grown(size_t k, int64_t length, bool complete) {
  bool wake;
  {
    common::MutexLock lock(state_->mu);
    // Bodies arrive a TLS record at a time; waking the hasher for each would
    // cost more switches than hashing. It catches up in steps instead.
    wake = complete || length - state_->woken[k] >= kWakeStep || length < state_->woken[k];
    state_->lengths[k] = length;
    if (complete) state_->complete[k] = 1;
    if (wake) state_->woken[k] = length;
  }
  if (wake) state_->wake.notifyOne();
}

void TailHasher::restart() {
  {
    common::MutexLock lock(state_->mu);
    ++state_->restarts;
    std::fill(state_->lengths.begin(), state_->lengths.end(), 0);
    std::fill(state_->woken.begin(), state_->woken.end(), 0);
    std::fill(state_->complete.begin(), state_->complete.end(), 0);
  }
  state_->wake.notifyOne();
}

common::Result<std::string> TailHasher::finish() {
  std::vector<int64_t> lengths;
  for (const Piece& p : state_->pieces) {
    if (p.length >= 0) {
      lengths.push_back(p.length);
      continue;
    }
    // The whole file is verified, whatever was reported of it.
    struct stat st;
    if (::stat(p.path.c_str(), &st) != 0) return common::errnoError("open", p.path, errno);
    lengths.push_back(st.st_size - p.offset);
  }
  common::MutexLock lock(state_->mu);
  for (size_t k = 0; k < lengths.size(); ++k) {
    // Reported bytes that are gone would leave a digest of fewer bytes.
    if (lengths[k] < state_->lengths[k]) {
      return common::errnoError("read", state_->pieces[k].path, EIO);
    }
  }
  state_->lengths = lengths;
  std::fill(state_->complete.begin(), state_->complete.end(), 1);
  state_->finishing = true;
  state_->wake.notifyOne();
  while (!state_->done) state_->ended.wait(state_->mu);
  if (state_->failed) return *state_->failed;
  return state_->hex;
}

std::optional<common::Error> TailHasher::failure() const {
  common::MutexLock lock(state_->mu);
  return state_->failed;
}

}  // namespace kesto::models
