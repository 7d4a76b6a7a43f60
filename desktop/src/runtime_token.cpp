#include "src/runtime_token.h"

#include <array>

#include "base/files.h"
#include "systems/hex.h"
#include "systems/random.h"

namespace kesto::desktop {

base::Status fillSystemRandom(std::span<unsigned char> buffer) {
  if (const int err = systems::fillRandom(buffer); err != 0) {
    return base::Internal(base::errnoText(err));
  }
  return base::Ok();
}

std::string runtimeTokenFromBytes(std::span<const unsigned char, 32> bytes) {
  return "ks_" + systems::hexOf(bytes);
}

base::Result<std::string> makeRuntimeToken(const RandomFill& fill) {
  std::array<unsigned char, 32> bytes{};
  if (base::Status s = fill(bytes); !s) return s.error();
  return runtimeTokenFromBytes(bytes);
}

}  // namespace kesto::desktop
