// The command bridge between the page and the host. A script at document
// start defines the bridge object on the main frame's global object:
//   __hostBridge.invoke(name, args) -> Promise (rejected with the error value)
//   __hostBridge.channel(onmessage) -> a channel to pass in args
// Messages travel through WebKit's script-message-with-reply handler; each
// carries a per-window secret known only to the injected script, so another
// frame that reaches the handler directly is refused, and so is any page
// outside the allowed origins.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/command.h"

namespace framework {

inline constexpr const char* kBridgeObject = "__hostBridge";

// Receives each admitted message on the main thread.
using BridgeDispatch = std::function<void(std::string name, nlohmann::json args,
                                          Responder responder, std::shared_ptr<ViewRef> view)>;

struct BridgeConfig {
  std::vector<std::string> origins;  // the page's own (and the development one)
  BridgeDispatch dispatch;
};

// Adds the bridge script and the message handler to the view's content manager.
void installBridge(WebKitWebView* view, BridgeConfig config);

}  // namespace framework
