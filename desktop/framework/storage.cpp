#include "framework/storage.h"

#include <memory>
#include <utility>

#include "framework/glib_ptr.h"

namespace framework {
namespace {

// Asking the network process which databases there are travels on the
// channel that carried the page's writes, after them, to the same storage
// queue, so its answer comes once the writes have been taken. A world of its
// own, so that page script cannot change what is called.
constexpr const char* kHandOverBody =
    "try { await indexedDB.databases(); } catch (e) {} return true;";
constexpr const char* kHandOverWorld = "framework-exit";

struct Flush {
  GObjectPtr<WebKitWebContext> context;
  std::function<void()> done;
  int viewsToAnswer = 0;
  bool finished = false;
  guint timer = 0;

  void finish() {
    if (finished) return;
    finished = true;
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    done();
  }
};
using FlushRef = std::shared_ptr<Flush>;

// The network process writes out what it holds when the data manager asks
// what there is.
void askNetworkProcess(const FlushRef& flush) {
  if (flush->finished) return;
  if (flush->context == nullptr) return flush->finish();
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(flush->context.get());
  webkit_website_data_manager_fetch(
      manager, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FlushRef> held(static_cast<FlushRef*>(data));
        GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                               result, nullptr);
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        (*held)->finish();
      },
      new FlushRef(flush));
}

}  // namespace

void flushWebStorage(WebKitWebContext* context, const std::vector<WebKitWebView*>& views,
                     std::chrono::milliseconds bound, std::function<void()> done) {
  auto flush = std::make_shared<Flush>();
  if (context != nullptr) flush->context.reset(WEBKIT_WEB_CONTEXT(g_object_ref(context)));
  flush->done = std::move(done);
  flush->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
      [](gpointer data) -> gboolean {
        Flush& f = **static_cast<FlushRef*>(data);
        f.timer = 0;
        f.finish();
        return G_SOURCE_REMOVE;
      },
      new FlushRef(flush), [](gpointer data) { delete static_cast<FlushRef*>(data); });

  for (WebKitWebView* view : views) {
    if (view == nullptr) continue;
    ++flush->viewsToAnswer;
    webkit_web_view_call_async_javascript_function(
        view, kHandOverBody, -1, nullptr, kHandOverWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<FlushRef> held(static_cast<FlushRef*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          // A page that failed or went away has nothing more on its way.
          if (value != nullptr) g_object_unref(value);
          GErrorPtr owned(error);
          if (--(*held)->viewsToAnswer == 0) askNetworkProcess(*held);
        },
        new FlushRef(flush));
  }
  if (flush->viewsToAnswer == 0) askNetworkProcess(flush);
}

}  // namespace framework
