#include "framework/bridge.h"

#include <gio/gio.h>

#include <array>
#include <string_view>

#include "common/hex.h"
#include "common/mutex.h"
#include "common/random.h"

#include "framework/glib_ptr.h"

namespace framework {

namespace {

constexpr const char* kChannelKey = "__channel__";

// The secret lives only in this script's closure. Page script runs after it
// and may replace anything reachable from the global object (JSON.stringify,
// Object.prototype.toJSON, getters, String), so the message is built by
// string concatenation of primitives and of what was captured here: no
// object that holds the secret ever passes through code the page can change.
// The frame is checked here as well, before any page script runs: WebKit
// hands a script message over without saying which frame sent it, so the
// secret is given only to the top frame of a document at an allowed origin.
constexpr const char* kScript = R"JS((() => {
  "use strict";
  const origins = @ORIGINS@;
  // The document's own origin: a sandboxed one is opaque whatever its address.
  if (window.top !== window || !origins.includes(window.origin) ||
      Object.prototype.hasOwnProperty.call(window, "__hostBridge")) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__hostBridge;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = String;
  const hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const reject = Promise.reject.bind(Promise);
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const channels = new Map();
  const channelGet = Function.prototype.call.bind(Map.prototype.get);
  const channelSet = Function.prototype.call.bind(Map.prototype.set);
  // The message's prefix, made once from primitives only.
  const head = '{"secret":"' + "@SECRET@" + '","name":';
  // Ids start at a random base, so a channel of an earlier page load never
  // reaches a callback of this one.
  let nextChannel = crypto.getRandomValues(new Uint32Array(1))[0] * 1024 + 1;
  function invoke(name, args) {
    let body;
    try {
      // The page's own values go through the page's own objects; the secret
      // does not.
      const argsText = stringify(args === undefined ? {} : args);
      body = head + stringify(toText(name)) + ',"args":' + (typeof argsText === "string" ? argsText : "null") + "}";
    } catch (e) {
      return reject(toText(e));
    }
    return then(post(body),
      (text) => {
        const answer = parse(text);
        if (hasOwn(answer, "error")) throw answer.error;
        return answer.value;
      },
      (e) => { throw (e && e.message) || toText(e); });
  }
  function channel(onmessage) {
    const id = nextChannel++;
    const ch = { id, onmessage, toJSON() { return { __channel__: id }; } };
    channelSet(channels, id, ch);
    return ch;
  }
  function deliver(id, message) {
    const ch = channelGet(channels, id);
    if (ch && typeof ch.onmessage === "function") ch.onmessage(message);
  }
  defineProperty(window, "__hostBridge", {
    value: freeze({ invoke, channel, deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// 32 bytes of the system's cryptographic source as 64 hex digits; empty when
// that source failed, which leaves the window without a bridge.
std::string randomSecret() {
  std::array<unsigned char, 32> bytes{};
  if (common::fillRandom(bytes) != 0) return "";
  return common::hexOf(bytes);
}

std::string replaced(std::string text, std::string_view mark, const std::string& with) {
  text.replace(text.find(mark), mark.size(), with);
  return text;
}

std::string scriptWith(const std::string& secret, const std::vector<std::string>& origins) {
  return replaced(replaced(kScript, "@SECRET@", secret), "@ORIGINS@",
                  nlohmann::json(origins).dump());
}

std::string dumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct BridgeData {
  BridgeConfig config;
  std::string secret;
  std::shared_ptr<ViewRef> viewRef;
};

}  // namespace

struct ViewRef {
  explicit ViewRef(WebKitWebView* view) { g_weak_ref_init(&ref, view); }
  ~ViewRef() { g_weak_ref_clear(&ref); }
  GWeakRef ref;
};

// The pending WebKit reply of one invocation. WebKit objects are touched on
// the main thread only, so answers hop there.
struct ReplyState {
  ReplyState(WebKitScriptMessageReply* r, JSCContext* c)
      : reply_(webkit_script_message_reply_ref(r)), context_(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyState() {
    bool unanswered;
    {
      common::MutexLock lock(mu_);
      unanswered = !answered_;
    }
    post(unanswered ? R"({"error":"the command ended without an answer"})" : "");
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // Sends the answer's text once; later calls do nothing.
  void answer(std::string text) {
    {
      common::MutexLock lock(mu_);
      if (answered_) return;
      answered_ = true;
    }
    post(std::move(text));
  }

 private:
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;  // empty: only release the references
  };

  // Hands the text to WebKit on the main thread; the task holds its own
  // references, so this state may go first.
  void post(std::string text) {
    auto* pending = new Pending{webkit_script_message_reply_ref(reply_),
                                JSC_CONTEXT(g_object_ref(context_)), std::move(text)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          if (!p->text.empty()) {
            GObjectPtr<JSCValue> value(jsc_value_new_string(p->context, p->text.c_str()));
            webkit_script_message_reply_return_value(p->reply, value.get());
          }
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer data) {
          auto* p = static_cast<Pending*>(data);
          webkit_script_message_reply_unref(p->reply);
          g_object_unref(p->context);
          delete p;
        });
  }

  common::Mutex mu_;
  bool answered_ GUARDED_BY(mu_) = false;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void Responder::resolve(const nlohmann::json& value) const {
  state_->answer("{\"value\":" + dumpJson(value) + "}");
}

void Responder::resolveEncoded(std::string json) const {
  json.insert(0, "{\"value\":");
  json += '}';
  state_->answer(std::move(json));
}

void Responder::reject(const nlohmann::json& value) const {
  state_->answer("{\"error\":" + dumpJson(value) + "}");
}

void Channel::send(const nlohmann::json& message) const {
  auto* task = new std::pair<std::shared_ptr<ViewRef>, std::string>(
      view_, std::string(kBridgeObject) + ".deliver(" + std::to_string(id_) + "," +
                 dumpJson(message) + ");");
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<std::pair<std::shared_ptr<ViewRef>, std::string>*>(data);
        GObjectPtr<WebKitWebView> view(WEBKIT_WEB_VIEW(g_weak_ref_get(&t->first->ref)));
        if (view) {
          webkit_web_view_evaluate_javascript(view.get(), t->second.data(),
                                              static_cast<gssize>(t->second.size()), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      task,
      [](gpointer data) {
        delete static_cast<std::pair<std::shared_ptr<ViewRef>, std::string>*>(data);
      });
}

std::optional<Channel> Invocation::channel(std::string_view key) const {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_object()) return std::nullopt;
  auto id = it->find(kChannelKey);
  if (id == it->end() || !id->is_number_unsigned()) return std::nullopt;
  return Channel(view, id->get<std::uint64_t>());
}

namespace {

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* bridge = static_cast<BridgeData*>(data);
  auto refuse = [reply](const char* why) {
    webkit_script_message_reply_return_error_message(reply, why);
    return TRUE;
  };
  if (!jsc_value_is_string(message)) return refuse("Refused: not a bridge message");
  GCharPtr text(jsc_value_to_string(message));
  nlohmann::json body = nlohmann::json::parse(text.get(), nullptr, false);
  // Only the top frame of a document at an allowed origin holds the secret
  // (the script checks that before page script runs).
  if (!body.is_object() || !body["secret"].is_string() || bridge->secret.empty() ||
      body["secret"].get<std::string>() != bridge->secret) {
    return refuse("Refused: the bridge answers only the application's own page");
  }
  if (!body["name"].is_string()) return refuse("Refused: a command needs a name");
  nlohmann::json args = body["args"];
  if (args.is_null()) args = nlohmann::json::object();
  bridge->config.dispatch(
      body["name"].get<std::string>(), std::move(args),
      Responder(std::make_shared<ReplyState>(reply, jsc_value_get_context(message))),
      bridge->viewRef);
  return TRUE;
}

}  // namespace

void installBridge(WebKitWebView* view, BridgeConfig config) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  auto* data = new BridgeData{std::move(config), randomSecret(), std::make_shared<ViewRef>(view)};
  // Without a secret from the system's source the page gets no bridge: a
  // guessable one would let other frames command the host.
  if (!data->secret.empty()) {
    const std::string script = scriptWith(data->secret, data->config.origins);
    WebKitUserScript* user =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user);
    webkit_user_script_unref(user);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeObject,
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::__hostBridge", G_CALLBACK(onMessage), data,
      [](gpointer d, GClosure*) { delete static_cast<BridgeData*>(d); }, GConnectFlags(0));
}

}  // namespace framework
