/*
 * Builds the runtime's bearer token by filling 32 bytes from a random source and writing them as
 * "ks_" followed by two lower-case hex digits per byte.
 */
#include "src/runtime_token.h"

#include <array>

#include "common/files.h"
#include "common/hex.h"
#include "common/random.h"

namespace kesto::desktop {

common::Status fillSystemRandom(std::span<unsigned char> buffer) {
  if (const int err = common::fillRandom(buffer); err != 0) {
    return common::Internal(common::errnoText(err));
  }
  return common::Ok();
}

std::string runtimeTokenFromBytes(std::span<const unsigned char, 32> bytes) {
  return "ks_" + common::hexOf(bytes);
}

common::Result<std::string> makeRuntimeToken(const RandomFill& fill) {
  std::array<unsigned char, 32> bytes{};
  // A failed fill's error is passed on unchanged, so the caller adds its own prefix.
  if (common::Status s = fill(bytes); !s) return s.error();
  return runtimeTokenFromBytes(bytes);
}

}  // namespace kesto::desktop
