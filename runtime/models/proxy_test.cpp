/*
 * Tests ProxyConfig without touching the real environment. A map stands in for the variables to
 * check the upper-case-first reading and that ALL_PROXY is ignored. A table of NO_PROXY and URL
 * pairs is checked against two distinct proxy URLs, so each result shows which proxy was picked or
 * that none was. A last test covers proxy values with unsupported and supported schemes.
 */
#include "models/proxy.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kesto::models {
namespace {

EnvLookup envOf(std::map<std::string, std::string> vars) {
  // The map is moved into the lambda, so the lookup outlives this call. A missing name gives an
  // empty string, like an unset variable.
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(Proxy, ReadsTheEnvironmentUpperCaseFirst) {
  const ProxyConfig both = ProxyConfig::fromEnvironment(envOf({{"HTTPS_PROXY", "http://upper:1"},
                                                               {"https_proxy", "http://lower:1"},
                                                               {"no_proxy", "example.org"},
                                                               {"ALL_PROXY", "http://all:1"}}));
  EXPECT_EQ(both.httpsProxy, "http://upper:1");
  // Only ALL_PROXY is set for plain HTTP, and it is not read.
  EXPECT_EQ(both.httpProxy, "");
  EXPECT_EQ(both.noProxy, "example.org");
  const ProxyConfig lower = ProxyConfig::fromEnvironment(envOf({{"https_proxy", "lower:3128"}}));
  EXPECT_EQ(lower.proxyFor("https://files.example/x").value(), "http://lower:3128");
}

TEST(Proxy, ChoosesByURL) {
  struct Case {
    std::string noProxy;
    std::string url;
    std::string want;  // "" direct, "S" the https proxy, "H" the http proxy
  } cases[] = {
      {"", "https://repo.example/a.gguf", "S"},
      {"", "http://repo.example/a.gguf", "H"},
      {"", "ftp://repo.example/a.gguf", ""},
      // Loopback is never proxied, whatever NO_PROXY says.
      {"", "https://127.0.0.1:8443/a", ""},
      {"", "https://127.5.6.7/a", ""},
      {"", "https://[::1]:8443/a", ""},
      {"", "https://localhost:8443/a", ""},
      {"", "https://LOCALHOST/a", ""},
      {"*", "https://repo.example/a", ""},
      {" other.example , *", "https://repo.example/a", ""},
      // Domains: a plain name covers itself and its subdomains; a leading dot
      // or "*." only the subdomains.
      {"repo.example", "https://repo.example/a", ""},
      {"repo.example", "https://cdn.repo.example/a", ""},
      {"REPO.example", "https://Cdn.Repo.Example/a", ""},
      {"repo.example", "https://badrepo.example/a", "S"},
      {".repo.example", "https://repo.example/a", "S"},
      {".repo.example", "https://cdn.repo.example/a", ""},
      {"*.repo.example", "https://repo.example/a", "S"},
      {"*.repo.example", "https://cdn.repo.example/a", ""},
      // Ports: the URL's own or the scheme's default.
      {"repo.example:443", "https://repo.example/a", ""},
      {"repo.example:8443", "https://repo.example/a", "S"},
      {"repo.example:8443", "https://repo.example:8443/a", ""},
      // Addresses and networks.
      {"10.0.0.0/8", "https://10.1.2.3/a", ""},
      {"10.0.0.0/8", "https://11.1.2.3/a", "S"},
      {"10.0.0.0/8", "https://repo.example/a", "S"},
      {"192.168.1.10", "https://192.168.1.10:9000/a", ""},
      {"192.168.1.10:9000", "https://192.168.1.10/a", "S"},
      {"[2001:db8::1]:443", "https://[2001:db8::1]/a", ""},
      {"2001:db8::/32", "https://[2001:db8:1::5]/a", ""},
      {"2001:db8::/32", "https://[2001:db9::5]/a", "S"},
      {":443", "https://repo.example/a", "S"},  // no host part: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noProxy + " | " + c.url);
    const ProxyConfig cfg{"http://sproxy:3128", "http://hproxy:3128", c.noProxy};
    auto got = cfg.proxyFor(c.url);
    // No case in the table expects an error, so an error result stops the test.
    ASSERT_TRUE(got.ok()) << got.error().message();
    const std::string want = c.want == "S"   ? "http://sproxy:3128"
                             : c.want == "H" ? "http://hproxy:3128"
                                             : "";
    EXPECT_EQ(*got, want);
  }
}

TEST(Proxy, RejectsUnusableProxyValues) {
  // An ftp proxy is refused, while socks5h passes through unchanged.
  const ProxyConfig ftp{"ftp://proxy:21", "", ""};
  EXPECT_FALSE(ftp.proxyFor("https://repo.example/a").ok());
  const ProxyConfig socks{"socks5h://proxy:1080", "", ""};
  EXPECT_EQ(socks.proxyFor("https://repo.example/a").value(), "socks5h://proxy:1080");
}

}  // namespace
}  // namespace kesto::models
