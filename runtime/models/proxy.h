// Which proxy a download request goes through, decided from the environment
// the way the usual HTTP clients of this platform read it: HTTPS_PROXY for
// https URLs, HTTP_PROXY for http URLs, NO_PROXY for exceptions, upper-case
// names before lower-case ones. ALL_PROXY is not read, and loopback hosts are
// never proxied.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace kesto::models {

// Reads one environment variable; empty when unset.
using EnvLookup = std::function<std::string(const char* name)>;

// The process environment.
std::string processEnv(const char* name);

struct ProxyConfig {
  std::string httpsProxy;  // as given, possibly without a scheme
  std::string httpProxy;
  std::string noProxy;

  static ProxyConfig fromEnvironment(const EnvLookup& env);

  // The proxy URL for `url` ("http://host:port"), or empty for a direct
  // connection. A proxy value that cannot be read fails.
  common::Result<std::string> proxyFor(const std::string& url) const;
};

}  // namespace kesto::models
