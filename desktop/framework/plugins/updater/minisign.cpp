/*
 * Reads minisign public keys and signature files through a strict base64 decoder, hashes the
 * signed file with BLAKE2b-512 and checks Ed25519 signatures with OpenSSL. A caller parses the key
 * and the signature, feeds every piece of the file to one Blake2b512, calls finish once and hands
 * the digest to verify. verify checks the key id, then the signature over the digest, then the
 * global signature over that signature and the trusted comment, each failure with its own message.
 */
#include "framework/plugins/updater/minisign.h"

#include <cstring>
#include <vector>

namespace framework::minisign {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Only the standard alphabet maps, so the URL-safe '-' and '_' and the pad '=' give -1, which
// decodeBase64 takes as not base64.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A final newline adds no empty line: "a\nb\n" gives two lines, while "a\n\nb" gives three with
  // an empty middle one.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    out.push_back(trimLineEnd(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool verifyEd25519(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                   const std::uint8_t* message, size_t size) {
  // OpenSSL's Ed25519 takes no separate digest, so the whole message goes into one
  // EVP_DigestVerify with a null digest type; signature must point at 64 bytes.
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A failed allocation or setup counts as not verified, and both objects are freed on every path.
  const bool ok = ctx != nullptr &&
                  EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, signature, 64, message, size) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

common::Result<std::string> decodeBase64(std::string_view text) {
  // Each group of four characters gives three bytes; an empty or misaligned text is refused before
  // any group is read.
  if (text.empty() || text.size() % 4 != 0) return common::InvalidArgument("not base64");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is accepted only in the last group and only in its third or fourth place, and nothing
      // but '=' may follow one: "aGk=" gives 2 bytes while "a=Gk" is refused.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = sextet(c)) < 0) {
        return common::InvalidArgument("not base64");
      }
    }
    // Four 6-bit values make 24 bits; one pad drops the last byte and two pads drop the last two.
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

common::Result<PublicKey> parsePublicKey(std::string_view encoded) {
  const common::Error bad =
      common::InvalidArgument("the update public key is not a minisign public key");
  std::string keyLine(encoded);
  // The whole key file, base64-encoded, holds the key on its second line.
  if (common::Result<std::string> file = decodeBase64(encoded);
      file && file->rfind("untrusted comment:", 0) == 0) {
    const std::vector<std::string_view> l = lines(*file);
    if (l.size() < 2) return bad;
    keyLine = l[1];
  }
  common::Result<std::string> raw = decodeBase64(keyLine);
  // A key line decodes to 42 bytes: the algorithm tag "Ed", an 8-byte key id and the 32-byte key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return bad;
  PublicKey key;
  std::memcpy(key.keyId.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

common::Result<Signature> parseSignature(std::string_view text) {
  const common::Error bad =
      common::InvalidArgument("the update signature is not a minisign signature");
  const std::vector<std::string_view> l = lines(text);
  // Lines after the fourth are ignored.
  if (l.size() < 4 || l[0].rfind("untrusted comment:", 0) != 0 ||
      l[2].rfind(kTrustedPrefix, 0) != 0) {
    return bad;
  }
  common::Result<std::string> sig = decodeBase64(l[1]);
  common::Result<std::string> global = decodeBase64(l[3]);
  // The signature line is 74 bytes (two tag bytes, the 8-byte key id and the 64-byte signature);
  // the global line is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad;
  // The legacy tag "Ed" is tested before "ED" so that it gets its own message rather than the
  // generic one.
  if (sig->compare(0, 2, "Ed") == 0) {
    return common::InvalidArgument(
        "the update signature is in the legacy format, which signs no digest");
  }
  if (sig->compare(0, 2, "ED") != 0) return bad;
  Signature s;
  std::memcpy(s.keyId.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trustedComment = l[2].substr(kTrustedPrefix.size());
  std::memcpy(s.globalSignature.data(), global->data(), 64);
  return s;
}

Blake2b512::Blake2b512() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_) EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr);
}

void Blake2b512::update(std::string_view piece) {
  EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size());
}

// Called once, after the last update; the answer is the digest that an "ED" signature signs.
std::array<std::uint8_t, 64> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size);
  return digest;
}

common::Status verify(const PublicKey& key, const Signature& signature,
                      const std::array<std::uint8_t, 64>& digest) {
  // The key id is compared first, so a signature made by another key gets its own message instead
  // of a failed check.
  if (signature.keyId != key.keyId) {
    return common::InvalidArgument(
        "the update was signed with another key than the program trusts");
  }
  if (!verifyEd25519(key.key, signature.signature.data(), digest.data(), digest.size())) {
    return common::InvalidArgument("the update package does not match its signature");
  }
  // The global signature binds the trusted comment (and so the version) to the package.
  std::vector<std::uint8_t> signedComment(signature.signature.begin(), signature.signature.end());
  signedComment.insert(signedComment.end(), signature.trustedComment.begin(),
                       signature.trustedComment.end());
  if (!verifyEd25519(key.key, signature.globalSignature.data(), signedComment.data(),
                     signedComment.size())) {
    return common::InvalidArgument("the update signature's trusted comment was altered");
  }
  return common::Ok();
}

}  // namespace framework::minisign
