#include "server/pull_events.h"

namespace kesto::server {

// A client that left makes the write fail; the download notices through its
// stop token, so the failure is ignored here.
void PullEvents::progress(const common::json::MapObject& event) {
  if (!w_.write(common::json::encodeLine(event))) return;
  if (!flushedOnce_ || now_() - lastFlush_ >= kPullLinesShareWindow) flush();
}

void PullEvents::last(const common::json::MapObject& event) {
  if (w_.write(common::json::encodeLine(event))) flush();
}

void PullEvents::flush() {
  (void)w_.flush();
  lastFlush_ = now_();
  flushedOnce_ = true;
}

}  // namespace kesto::server
