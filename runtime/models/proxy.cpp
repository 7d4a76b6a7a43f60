/*
 * Decides which proxy URL, if any, a request to a given URL goes through, from settings read out
 * of environment variables. proxyFor parses the target with libcurl's URL API into scheme,
 * lower-case host and port (the scheme default when none is given). It picks the HTTPS or HTTP
 * proxy by scheme, sends localhost and loopback addresses direct, then walks the NO_PROXY entries
 * (the wildcard, CIDR networks, addresses and host names, each with an optional port). Only then
 * is the chosen proxy value checked and given a scheme. Addresses are compared in one 16-byte
 * form, with IPv4 mapped into IPv6, so a single prefix matcher serves both families.
 */
#include "models/proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace kesto::models {

namespace {

// The upper-case name wins only when it is non-empty; an empty upper-case value falls through to
// the lower-case one.
std::string firstOf(const EnvLookup& env, const char* upper, const char* lower) {
  std::string v = env(upper);
  return v.empty() ? env(lower) : v;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into IPv6).
using IP = std::array<unsigned char, 16>;

std::optional<IP> parseIP(std::string_view text) {
  const std::string s(text);
  IP ip{};
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xff;
    std::memcpy(&ip[12], &v4, 4);
    return ip;
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

// True only for the ::ffff: prefix that parseIP writes for IPv4 text.
bool isMappedV4(const IP& ip) {
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xff && ip[11] == 0xff;
}

bool isLoopback(const IP& ip) {
  // Any mapped 127.x.x.x is loopback; on the IPv6 side only ::1 is.
  if (isMappedV4(ip)) return ip[12] == 127;
  IP one{};
  one[15] = 1;
  return ip == one;
}

struct CIDR {
  IP base;
  int bits;  // over the 16-byte form
};

std::optional<CIDR> parseCIDR(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::optional<IP> ip = parseIP(text.substr(0, slash));
  const std::string_view lenText = text.substr(slash + 1);
  if (!ip || lenText.empty() || lenText.size() > 3) return std::nullopt;
  int len = 0;
  for (char c : lenText) {
    if (c < '0' || c > '9') return std::nullopt;
    len = len * 10 + (c - '0');
  }
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  if (len > (v4 ? 32 : 128)) return std::nullopt;
  return CIDR{*ip, v4 ? len + 96 : len};
}

// Compares the first net.bits bits, most significant bit of each byte first. For example, 104 bits
// checks all of the first 13 bytes.
bool contains(const CIDR& net, const IP& ip) {
  for (int bit = 0; bit < net.bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((net.base[bit / 8] & mask) != (ip[bit / 8] & mask)) return false;
  }
  return true;
}

// "host:port" or "[v6]:port"; nothing when there is no port part.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view s) {
  // A bracketed form needs "]:" right after the address, so "[::1]" alone yields nothing.
  // Unbracketed text with more than one colon, such as a bare IPv6 address, also yields nothing,
  // and the caller keeps the whole entry as the host.
  if (s.starts_with("[")) {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
      return std::nullopt;
    }
    return std::make_pair(std::string(s.substr(1, close - 1)), std::string(s.substr(close + 2)));
  }
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return std::make_pair(std::string(s.substr(0, colon)), std::string(s.substr(colon + 1)));
}

struct URLParts {
  std::string scheme;
  std::string host;  // lower case, without brackets
  std::string port;  // the scheme's default when the URL names none
};

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the returned text; it is copied into a std::string and freed here.
std::optional<std::string> urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::optional<URLParts> parseURL(const std::string& url) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
  auto host = urlPart(u.get(), CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's default, such as 443 for https, so a NO_PROXY entry
  // with :443 matches a URL that names no port.
  auto port = urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return std::nullopt;
  std::string h = common::asciiLower(*host);
  // libcurl gives IPv6 hosts in brackets; they are stripped so parseIP can read them.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return URLParts{common::asciiLower(*scheme), h, port.value_or("")};
}

// Whether NO_PROXY exempts `host` (lower case) at `port`.
bool exempt(const std::string& noProxy, const std::string& host, const std::string& port) {
  const std::optional<IP> hostIP = parseIP(host);
  size_t from = 0;
  // The <= also handles the text after the last comma. Once from passes the end of the text, the
  // loop stops.
  while (from <= noProxy.size()) {
    size_t comma = noProxy.find(',', from);
    if (comma == std::string::npos) comma = noProxy.size();
    const std::string entry =
        common::asciiLower(std::string(common::trimSpace(noProxy.substr(from, comma - from))));
    from = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A network entry only ever matches a host given as an address, never a name.
    if (std::optional<CIDR> net = parseCIDR(entry)) {
      if (hostIP && contains(*net, *hostIP)) return true;
      continue;
    }
    std::string entryHost = entry;
    std::string entryPort;
    if (auto hp = splitHostPort(entry)) {
      // An entry such as ":443" has an empty host and is skipped.
      if (hp->first.empty()) continue;  // a malformed entry
      entryHost = hp->first;
      entryPort = hp->second;
    }
    const bool portMatches = entryPort.empty() || entryPort == port;
    if (std::optional<IP> ip = parseIP(entryHost)) {
      if (hostIP && *hostIP == *ip && portMatches) return true;
      continue;
    }
    if (hostIP) continue;  // names never match an address
    // "foo.com" matches foo.com and its subdomains; ".foo.com" and "*.foo.com"
    // only the subdomains.
    if (entryHost.starts_with("*.")) entryHost = entryHost.substr(1);
    const bool matchHost = !entryHost.starts_with(".");
    if (matchHost) entryHost.insert(0, 1, '.');
    if ((host.ends_with(entryHost) || (matchHost && host == entryHost.substr(1))) && portMatches) {
      return true;
    }
  }
  return false;
}

common::Result<std::string> normaliseProxy(const std::string& value) {
  // A value without a scheme ("proxy:3128") means an HTTP proxy.
  const std::string url = value.find("://") == std::string::npos ? "http://" + value : value;
  std::optional<URLParts> parts = parseURL(url);
  if (!parts) {
    return common::Transport("invalid proxy address \"" + value + "\"");
  }
  if (parts->scheme != "http" && parts->scheme != "https" && parts->scheme != "socks5" &&
      parts->scheme != "socks5h") {
    return common::Transport("proxyconnect: unsupported proxy scheme \"" + parts->scheme + "\"");
  }
  // The value is returned as given, with only the scheme added, not rebuilt from the parsed parts.
  return url;
}

}  // namespace

std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

ProxyConfig ProxyConfig::fromEnvironment(const EnvLookup& env) {
  return ProxyConfig{firstOf(env, "HTTPS_PROXY", "https_proxy"),
                     firstOf(env, "HTTP_PROXY", "http_proxy"),
                     firstOf(env, "NO_PROXY", "no_proxy")};
}

common::Result<std::string> ProxyConfig::proxyFor(const std::string& url) const {
  std::optional<URLParts> target = parseURL(url);
  // A target libcurl cannot parse is sent direct, not failed.
  if (!target) return std::string();
  const std::string* proxy = nullptr;
  if (target->scheme == "https") proxy = &httpsProxy;
  if (target->scheme == "http") proxy = &httpProxy;
  // Schemes other than http and https, and an unset proxy, mean a direct connection.
  if (proxy == nullptr || proxy->empty()) return std::string();

  // The host is already lower case, so "LOCALHOST" is caught here as well.
  if (target->host == "localhost") return std::string();
  if (std::optional<IP> ip = parseIP(target->host); ip && isLoopback(*ip)) return std::string();
  if (exempt(noProxy, target->host, target->port)) return std::string();
  return normaliseProxy(*proxy);
}

}  // namespace kesto::models
