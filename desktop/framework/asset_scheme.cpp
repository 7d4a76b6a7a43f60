/*
 * Answers requests for the custom scheme from the embedded asset table. registerAssetScheme hands
 * serve a heap SchemeData holding the table pointer and the policy, and the destroy notify deletes
 * it. The table itself is only pointed to, so it must outlive the web context. serve accepts only
 * the host "localhost", resolves and decompresses the asset, and replies with its media type. HTML
 * documents also get a Content-Security-Policy header.
 */
#include "framework/asset_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "framework/glib_ptr.h"

namespace framework {

namespace {

struct SchemeData {
  const AssetTable* table;
  std::string policy;
};

void fail(WebKitURISchemeRequest* request, int code, const std::string& message) {
  // The message is wrapped in a GError of the G_IO_ERROR domain, which the request finishes with.
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* hostText = nullptr;
  // Only the host is extracted, into a string that GCharPtr frees. When the address does not
  // parse, the host stays null and the request fails as not found.
  g_uri_split(uri, G_URI_FLAGS_NONE, nullptr, nullptr, &hostText, nullptr, nullptr, nullptr,
              nullptr, nullptr);
  GCharPtr host(hostText);
  if (!host || g_strcmp0(host.get(), "localhost") != 0) {
    fail(request, G_IO_ERROR_NOT_FOUND, std::string("no such host: ") + uri);
    return;
  }
  // A request with no path is treated as the root.
  const Asset* asset = resolveAsset(*scheme->table, path != nullptr ? path : "/");
  if (asset == nullptr) {
    fail(request, G_IO_ERROR_NOT_FOUND, std::string("no asset for ") + uri);
    return;
  }
  auto bytes = decompressAsset(*asset);
  if (!bytes) {
    fail(request, G_IO_ERROR_FAILED, bytes.error().message());
    return;
  }
  // The decompressed string moves to the heap so GBytes can point at it without copying. The free
  // function deletes it when the last reference to the bytes drops.
  auto* body = new std::string(std::move(*bytes));
  GBytesPtr gbytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body));
  // The length is known up front, so the response declares it rather than leaving it open.
  const gint64 length = static_cast<gint64>(g_bytes_get_size(gbytes.get()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  const std::string type(mediaTypeFor(asset->path));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (isHtml(asset->path)) {
    // The header value is the configured policy with the table's and this document's script hashes
    // added.
    const std::string policy = policyForDocument(scheme->policy, *scheme->table, *asset);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void registerAssetScheme(WebKitWebContext* context, const std::string& scheme,
                         const AssetTable& table, std::string policy) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                         new SchemeData{&table, std::move(policy)},
                                         [](gpointer d) { delete static_cast<SchemeData*>(d); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so the page runs in a secure context and can fetch from its own
  // scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace framework
