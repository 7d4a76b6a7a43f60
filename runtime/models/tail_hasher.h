// SHA-256 of files that are still being written, taken in order on a thread of
// its own, so that a download is verified as its last byte lands instead of
// being read back whole afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace kesto::models {

class TailHasher {
 public:
  // One stretch of the bytes to hash: `length` bytes of the file at `path`
  // from `offset` on (-1: up to the file's end as `finish` finds it).
  // `join`: also written into the joined file, at the place where it falls
  // in the whole, so that the joined file holds exactly what was hashed.
  struct Piece {
    std::string path;
    int64_t offset = 0;
    int64_t length = -1;
    bool join = false;
  };

  // Hashes the pieces one after the other, each as far as `grown` has said it
  // holds. `joinedPath` names an existing file for the pieces marked `join`.
  // `onFailure` runs on the hasher's thread when reading or writing fails, so
  // that the writers can stop early.
  explicit TailHasher(std::vector<Piece> pieces, std::string joinedPath = "",
                      std::function<void()> onFailure = nullptr);
  ~TailHasher();  // stops the thread
  TailHasher(const TailHasher&) = delete;
  TailHasher& operator=(const TailHasher&) = delete;

  // Piece `k` holds `length` bytes now, all of them final; `complete`: it
  // will not grow any more, so the hash may go on to the next piece.
  void grown(size_t k, int64_t length, bool complete = false);
  // The bytes already reported are about to change (a file truncated or
  // replaced): everything is hashed again from the first byte. Call it before
  // touching them. Not for pieces that are joined.
  void restart();
  // Takes every piece as complete at its full length, waits until all of it
  // is hashed (and joined), and gives the digest as 64 lower-case hex digits,
  // or the first failure to look at, read, write or close a file.
  common::Result<std::string> finish();
  // The failure that ended the hashing early, if there was one.
  std::optional<common::Error> failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kesto::models
