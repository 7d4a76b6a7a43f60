// Signatures in minisign's format: a public key as the base64 text of its
// two-line key file, and a signature file of four lines whose signature is
// Ed25519 over the BLAKE2b-512 digest of the file ("ED", prehashed), with a
// global signature over that signature and the trusted comment.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace framework::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

// The key from the standard base64 text of a public-key file (a comment line
// and the key line), or from the key line alone.
common::Result<PublicKey> parsePublicKey(std::string_view encoded);

// A signature file's text; legacy (not prehashed) signatures are refused.
common::Result<Signature> parseSignature(std::string_view text);

// Standard base64 with padding, strictly: anything else is no value.
common::Result<std::string> decodeBase64(std::string_view text);

// The BLAKE2b-512 digest of a stream of pieces.
class Blake2b512 {
 public:
  Blake2b512();
  void update(std::string_view piece);
  std::array<std::uint8_t, 64> finish();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// Checks that the key signed this digest and this trusted comment.
common::Status verify(const PublicKey& key, const Signature& signature,
                      const std::array<std::uint8_t, 64>& digest);

}  // namespace framework::minisign
