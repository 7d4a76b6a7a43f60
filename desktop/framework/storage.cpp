#include "framework/storage.h"

namespace framework {

void flushWebStorage(WebKitWebContext* context, std::function<void()> done) {
  if (context == nullptr) {
    done();
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
  auto* pending = new std::function<void()>(std::move(done));
  webkit_website_data_manager_fetch(
      manager, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                               result, nullptr);
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        delete fn;
      },
      pending);
}

}  // namespace framework
