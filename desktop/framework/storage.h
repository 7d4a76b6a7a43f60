// Writing the page's web storage out before the program ends: WebKit keeps
// recent writes in its network process for a moment, and a program that
// quits right after a write loses it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace framework {

// Calls `done` on the main thread once what the pages wrote is on disk.
void flushWebStorage(WebKitWebContext* context, std::function<void()> done);

}  // namespace framework
