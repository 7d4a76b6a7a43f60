// SHA-256 of files that are still being written, taken in order on a thread of
// its own, so that a download is verified as its last byte lands instead of
// being read back whole afterwards. Optionally joins the files in that pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kesto::models {

class TailHasher {
 public:
  // Hashes `paths` one after the other, each as far as `grown` has said it
  // holds. With `joinedPath` set, every hashed byte is also written there
  // (created afresh, mode 0600), so the joined file is exactly what was
  // hashed. `onFailure` runs on the hasher's thread when reading or writing
  // fails, so that the writers can stop early.
  explicit TailHasher(std::vector<std::string> paths, std::string joinedPath = "",
                      std::function<void()> onFailure = nullptr);
  ~TailHasher();  // stops the thread; what was joined stays as far as it got
  TailHasher(const TailHasher&) = delete;
  TailHasher& operator=(const TailHasher&) = delete;

  // File `k` holds `length` bytes now, all of them final; `complete`: it will
  // not grow any more, so the hash may go on to the next file.
  void grown(size_t k, int64_t length, bool complete = false);
  // The bytes already reported are about to change (a file truncated or
  // replaced): everything is hashed again from the first byte. Call it before
  // touching them.
  void restart();
  // Takes every file as complete at its size on disk, waits until all of it
  // is hashed (and joined), and gives the digest as 64 lower-case hex digits,
  // or the first failure to read, write or close.
  base::Result<std::string> finish();
  // The failure that ended the hashing early, if there was one.
  std::optional<base::Error> failure() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kesto::models
