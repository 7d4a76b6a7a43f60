// The certificates a download trusts: the system's CA bundle and folder that
// libcurl would load for each connection, plus SSL_CERT_FILE and
// SSL_CERT_DIR, read once and shared by every connection of a client. Reading
// the system bundle costs about as much as a range of a fast link takes to
// start, and every range opens a connection of its own.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "common/mutex.h"

namespace kesto::models {

class TrustStore {
 public:
  TrustStore(std::string extraFile, std::string extraDir);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store, read on first use and kept; null when the system's bundle
  // cannot be read, so that libcurl loads it itself and reports why.
  X509_STORE* get();

 private:
  struct Free {
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
  };
  const std::string extraFile_;
  const std::string extraDir_;
  common::Mutex mu_;
  bool tried_ GUARDED_BY(mu_) = false;
  std::unique_ptr<X509_STORE, Free> store_ GUARDED_BY(mu_);
};

// Adds `file` and each folder of the colon-separated `dirs` to `store`, as
// OpenSSL programs read SSL_CERT_FILE and SSL_CERT_DIR; what cannot be read
// is left out.
void addExtraTrust(X509_STORE* store, const std::string& file, const std::string& dirs);

}  // namespace kesto::models
