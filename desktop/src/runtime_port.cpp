/*
 * Asks the system for a free loopback TCP port by binding port 0 and reading back the number it
 * assigned. The socket is closed before every return, on success or failure, and each error
 * carries errno's text.
 */
#include "src/runtime_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"

namespace kesto::desktop {

common::Result<uint16_t> reserveRuntimePort() {
  const auto failed = [](std::string_view prefix) {
    return common::Internal(std::string(prefix) + common::errnoText(errno));
  };
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed("reserve runtime port failed: ");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The error text is built before close(), so errno still holds bind's failure rather than
    // anything close might set.
    const common::Error e = failed("reserve runtime port failed: ");
    close(fd);
    return e;
  }
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const common::Error e = failed("resolve runtime port failed: ");
    close(fd);
    return e;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kesto::desktop
