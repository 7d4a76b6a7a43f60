// What taking the text out of one document may cost in all. Each archive
// part is read through a limit of its own, but an archive can hold thousands
// of parts, or thousands of entries that share one compressed stream, so the
// parts of one document share one budget of decompressed bytes; and the
// answer that asked for the text can stop the reading.
#pragma once

#include <cstddef>
#include <stop_token>
#include <utility>

#include "common/result.h"

namespace kesto::documents {

// Decompressed bytes that all parts of one document may take together: room
// for sixteen parts at the limit of one part, far above what the office
// programs write for documents that keep within that limit.
inline constexpr size_t kDocumentReadBytes = size_t{128} * 1024 * 1024;

// What opening one part costs besides its bytes, so that a flood of tiny
// parts ends as well.
inline constexpr size_t kPartOpenBytes = 4096;

class ReadBudget {
 public:
  explicit ReadBudget(size_t bytes = kDocumentReadBytes, std::stop_token stop = {})
      : total_(bytes), left_(bytes), stop_(std::move(stop)) {}

  // Takes `n` bytes; false, and nothing left, when fewer than `n` remained.
  bool take(size_t n) {
    if (n > left_) {
      left_ = 0;
      exhausted_ = true;
      return false;
    }
    left_ -= n;
    return true;
  }
  size_t left() const { return left_; }
  bool stopped() const { return stop_.stop_requested(); }
  // Nothing more is to be read: the budget ran out or the reader was stopped.
  bool spent() const { return exhausted_ || stopped(); }
  // Why reading ended: the stop, or the budget that ran out.
  common::Error error() const;

 private:
  size_t total_;
  size_t left_;
  bool exhausted_ = false;
  std::stop_token stop_;
};

}  // namespace kesto::documents
