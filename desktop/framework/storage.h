// Writing the pages' web storage out before the program ends. A page's
// writes leave its web process as messages to the network process, which
// keeps them a moment before they reach the disk; a program that quits in
// the turn of a write loses what is still on its way.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <vector>

namespace framework {

// Calls `done` once on the main thread when what the pages of `views` wrote
// has reached the network process and that has written it out, or after
// `bound` at the latest, so that a page that does not answer cannot hold the
// exit.
void flushWebStorage(WebKitWebContext* context, const std::vector<WebKitWebView*>& views,
                     std::chrono::milliseconds bound, std::function<void()> done);

}  // namespace framework
