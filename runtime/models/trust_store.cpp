/*
 * Builds one OpenSSL certificate store on the first call to get() and hands the same store to
 * every later caller. The store holds the CA file and folder that a fresh libcurl handle reports
 * as its defaults, plus the extra file and colon-separated folders given at construction. A mutex
 * guards the single attempt: once tried_ is set, a failed build is not retried and every later
 * call returns null.
 */
#include "models/trust_store.h"

#include <curl/curl.h>

#include "base/curl_transfer.h"

namespace kesto::models {

void addExtraTrust(X509_STORE* store, const std::string& file, const std::string& dirs) {
  if (!file.empty()) (void)X509_STORE_load_file(store, file.c_str());
  size_t from = 0;
  while (from < dirs.size()) {
    // Splits on ':' and skips empty pieces. For "/a::/b" it loads "/a" and "/b" and skips the
    // empty middle piece. With a trailing colon, as in "/a:", from reaches the size and the loop
    // ends.
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string one = dirs.substr(from, colon - from);
    if (!one.empty()) (void)X509_STORE_load_path(store, one.c_str());
    from = colon + 1;
  }
}

TrustStore::TrustStore(std::string extraFile, std::string extraDir)
    : extraFile_(std::move(extraFile)), extraDir_(std::move(extraDir)) {}

TrustStore::~TrustStore() = default;

X509_STORE* TrustStore::get() {
  common::MutexLock lock(mu_);
  if (tried_) return store_.get();
  tried_ = true;
  // libcurl's own defaults, so that the same certificates are trusted.
  base::CurlEasy probe(curl_easy_init());
  if (!probe) return nullptr;
  char* bundle = nullptr;
  char* folder = nullptr;
  (void)curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle);
  (void)curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder);
  std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
  if (!store) return nullptr;
  // A default that fails to load gives null, and the extra trust is then never added.
  if (bundle != nullptr && X509_STORE_load_file(store.get(), bundle) != 1) return nullptr;
  if (folder != nullptr && X509_STORE_load_path(store.get(), folder) != 1) return nullptr;
  addExtraTrust(store.get(), extraFile_, extraDir_);
  // The flags libcurl sets on the stores it builds.
  (void)X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  store_ = std::move(store);
  return store_.get();
}

}  // namespace kesto::models
