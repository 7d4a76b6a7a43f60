/*
 * Asks the kernel for a free loopback TCP port by binding port 0 and reading back the port it
 * picked.
 */
#include "common/local_port.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/file_descriptor.h"

namespace common {

int freeLoopbackPort() {
  const FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  // sin_port is in network byte order, hence ntohs.
  return ntohs(addr.sin_port);
}

}  // namespace common
