#include "framework/origin.h"

#include <glib.h>

#include <algorithm>

#include "framework/glib_ptr.h"

namespace framework {

namespace {
struct GUriUnref {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return g_ascii_tolower(c); });
  return s;
}
}  // namespace

std::string originOf(std::string_view url) {
  const std::string text(url);
  std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return "";
  const char* host = g_uri_get_host(uri.get());
  // A URL without a host, such as "mailto:", has no origin, so isAllowedOrigin refuses it.
  if (host == nullptr || host[0] == '\0') return "";
  std::string origin = lower(g_uri_get_scheme(uri.get())) + "://" + lower(host);
  const int port = g_uri_get_port(uri.get());
  if (port != -1) origin += ":" + std::to_string(port);
  return origin;
}

bool isAllowedOrigin(std::string_view url, const std::vector<std::string>& origins) {
  const std::string origin = originOf(url);
  return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool isExternalAddress(std::string_view url) {
  // A line feed or another control character could smuggle a second
  // argument or header into the handler that receives the address.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  const std::string text(url);
  GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
  // Text with no parsable scheme, such as "not a url", is not external.
  if (!scheme) return false;
  const std::string s = lower(scheme.get());
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

}  // namespace framework
