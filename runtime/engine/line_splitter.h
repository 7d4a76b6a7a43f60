// Cuts a byte stream into lines as they arrive: a line feed ends a line, a
// carriage return before it is dropped, and the last line may lack its line
// feed. A line longer than the limit is an error, so a peer cannot make the
// runtime buffer without bound.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kesto::engine {

class LineSplitter {
 public:
  using LineFn = std::function<common::Status(std::string_view line)>;

  explicit LineSplitter(size_t maxLine) : maxLine_(maxLine) {}

  // Hands each complete line in `bytes` to `onLine`; its error ends the feed.
  common::Status feed(std::string_view bytes, const LineFn& onLine);
  // The end of the stream: hands out a last line that lacks its line feed.
  common::Status finish(const LineFn& onLine);

 private:
  common::Status emit(std::string_view line, const LineFn& onLine) const;

  size_t maxLine_;
  std::string pending_;  // the start of a line whose line feed has not come yet
};

}  // namespace kesto::engine
