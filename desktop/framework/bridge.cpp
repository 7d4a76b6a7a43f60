#include "framework/bridge.h"

#include <gio/gio.h>

#include <mutex>

#include "framework/glib_ptr.h"
#include "framework/origin.h"

namespace framework {

namespace {

constexpr const char* kChannelKey = "__channel__";

constexpr const char* kScript = R"JS((() => {
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__hostBridge")) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__hostBridge;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const secret = "@SECRET@";
  const channels = new Map();
  // Ids start at a random base, so a channel of an earlier page load never
  // reaches a callback of this one.
  let nextChannel = crypto.getRandomValues(new Uint32Array(1))[0] * 1024 + 1;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  function invoke(name, args) {
    let body;
    try {
      body = stringify({ secret, origin: location.origin, name: String(name), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(body).then(
      (text) => {
        const answer = parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
        return answer.value;
      },
      (e) => { throw (e && e.message) || String(e); });
  }
  function channel(onmessage) {
    const id = nextChannel++;
    const ch = { id, onmessage, toJSON() { return { __channel__: id }; } };
    channels.set(id, ch);
    return ch;
  }
  function deliver(id, message) {
    const ch = channels.get(id);
    if (ch && typeof ch.onmessage === "function") ch.onmessage(message);
  }
  Object.defineProperty(window, "__hostBridge", {
    value: Object.freeze({ invoke, channel, deliver }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

std::string randomSecret() {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    g_snprintf(part, sizeof part, "%08x", g_random_int());
    s += part;
  }
  return s;
}

std::string scriptWith(const std::string& secret) {
  std::string script = kScript;
  script.replace(script.find("@SECRET@"), 8, secret);
  return script;
}

std::string dumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct BridgeData {
  BridgeConfig config;
  std::string secret;
  WebKitWebView* view;  // owns the content manager that owns this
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
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~ReplyState() {
    bool unanswered;
    {
      std::lock_guard lock(mu);
      unanswered = !answered;
    }
    post(unanswered ? R"({"error":"the command ended without an answer"})" : "");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // Sends the answer's text once; later calls do nothing.
  void answer(std::string text) {
    {
      std::lock_guard lock(mu);
      if (answered) return;
      answered = true;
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
    auto* pending = new Pending{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(context)), std::move(text)};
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

  std::mutex mu;
  bool answered = false;  // guarded by mu
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void Responder::resolve(const nlohmann::json& value) const {
  state_->answer("{\"value\":" + dumpJson(value) + "}");
}

void Responder::resolveEncoded(std::string json) const {
  state_->answer("{\"value\":" + json + "}");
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
  if (!body.is_object() || !body["secret"].is_string() ||
      body["secret"].get<std::string>() != bridge->secret) {
    return refuse("Refused: the bridge answers only the application's own page");
  }
  const char* uri = webkit_web_view_get_uri(bridge->view);
  if (uri == nullptr || !isAllowedOrigin(uri, bridge->config.origins)) {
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
  auto* data =
      new BridgeData{std::move(config), randomSecret(), view, std::make_shared<ViewRef>(view)};
  const std::string script = scriptWith(data->secret);
  WebKitUserScript* user =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user);
  webkit_user_script_unref(user);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeObject,
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::__hostBridge", G_CALLBACK(onMessage), data,
      [](gpointer d, GClosure*) { delete static_cast<BridgeData*>(d); }, GConnectFlags(0));
}

}  // namespace framework
