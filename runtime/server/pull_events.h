// The lines of a pull's answer. A web view may hand the page every chunk of
// a streamed answer on its own, at a millisecond or so apiece, so a chunk a
// line at full download speed (a line every read) leaves the page minutes
// behind. Lines that come within a frame of the last chunk share the next
// one: every line still goes out, one after a pause at once, and the last
// line of the answer at once.
#pragma once

#include <chrono>
#include <functional>

#include "common/json_writer.h"
#include "http/request.h"

namespace kesto::server {

inline constexpr std::chrono::milliseconds kPullLinesShareWindow{16};

class PullEvents {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PullEvents(
      http::ResponseWriter& w, Clock now = [] { return std::chrono::steady_clock::now(); })
      : w_(w), now_(std::move(now)) {}

  // A progress line: out at once unless a chunk went out within the window,
  // in which case it waits for the next line's chunk.
  void progress(const common::json::MapObject& event);
  // The answer's last line, out at once with whatever waits before it.
  void last(const common::json::MapObject& event);

 private:
  void flush();

  http::ResponseWriter& w_;
  Clock now_;
  std::chrono::steady_clock::time_point lastFlush_{};
  bool flushedOnce_ = false;
};

}  // namespace kesto::server
