#include "framework/window.h"

#include "framework/app.h"
#include "framework/origin.h"

namespace framework {

struct WindowSignals {
  static gboolean deleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->setup_.onEvent(*w, WindowEventKind::kCloseRequested);
    return FALSE;
  }
  static void destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->setup_.onEvent(*w, WindowEventKind::kDestroyed);
  }
  static gboolean focusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->setup_.onEvent(*w, WindowEventKind::kFocused);
    return FALSE;
  }
  static gboolean focusOut(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->setup_.onEvent(*w, WindowEventKind::kUnfocused);
    return FALSE;
  }
  static gboolean configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (e->width != w->width_ || e->height != w->height_) {
      w->width_ = e->width;
      w->height_ = e->height;
      w->setup_.onEvent(*w, WindowEventKind::kResized);
    }
    return FALSE;
  }

  // The navigation lock: the main frame stays on the page's origins; a new
  // window never opens inside the program. An address the system can open
  // goes outside only when the user followed a link to it (a link in an
  // answer, say): what page script starts by itself (setting the location,
  // a refresh, submitting a form, clicking a link from script) is refused.
  // A form is never handed over, as its method and body would be lost.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* w = static_cast<Window*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        isAllowedOrigin(address, w->setup_.origins)) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (isExternalAddress(address) && userFollowedALink(action) && w->setup_.openExternal) {
      w->setup_.openExternal(address);
    }
    return TRUE;
  }

  static bool userFollowedALink(WebKitNavigationAction* action) {
    return webkit_navigation_action_is_user_gesture(action) &&
           webkit_navigation_action_get_navigation_type(action) ==
               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  }
};

Window::~Window() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void Window::present() {
  if (window_ == nullptr) return;
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

std::unique_ptr<Window> Window::open(GtkApplication* app, WebKitWebContext* context, Setup setup) {
  std::unique_ptr<Window> w(new Window(std::move(setup)));
  const WindowConfig& config = w->setup_.config;

  GtkWidget* window = gtk_application_window_new(app);
  w->window_ = GTK_WINDOW(window);
  gtk_window_set_title(w->window_, config.title.c_str());
  gtk_window_set_default_size(w->window_, config.width, config.height);
  gtk_window_set_resizable(w->window_, config.resizable);
  gtk_window_set_decorated(w->window_, config.decorated);
  if (config.minWidth > 0 || config.minHeight > 0) {
    // Hints, not a widget size request, so the window manager enforces it.
    GdkGeometry geometry{};
    geometry.min_width = config.minWidth;
    geometry.min_height = config.minHeight;
    gtk_window_set_geometry_hints(w->window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  g_object_unref(content);
  installBridge(w->view_, {w->setup_.origins, w->setup_.dispatch});
  answerConfirmInOwnDialog(w->view_, w->window_, w->setup_.confirm);
  for (const std::string& source : w->setup_.scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(WindowSignals::decidePolicy), w.get());
  // No handler for "create" and no windows opened by script: window.open
  // opens nothing, inside the program or out.
  g_signal_connect(window, "delete-event", G_CALLBACK(WindowSignals::deleteEvent), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(WindowSignals::destroy), w.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(WindowSignals::focusIn), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(WindowSignals::focusOut), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(WindowSignals::configure), w.get());

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view_));
  webkit_web_view_load_uri(w->view_, w->setup_.url.c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focused) gtk_window_present(w->window_);
  }
  return w;
}

}  // namespace framework
