/*
 * Loops over getrandom because a call may return fewer bytes than asked or be interrupted by a
 * signal.
 */
#include "common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace common {

int fillRandom(std::span<unsigned char> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    filled += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace common
