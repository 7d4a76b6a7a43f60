/*
 * Tests the token's exact form for known bytes, that two system tokens differ and are well formed,
 * and that a failing random source gives its error and no token. Also tests that a reserved port
 * can be bound again at once.
 */
#include "src/runtime_token.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "src/runtime_port.h"

namespace kesto::desktop {
namespace {

TEST(RuntimeToken, FormOfTheBytes) {
  std::array<unsigned char, 32> bytes{};
  bytes[0] = 10;
  bytes[1] = 0xff;
  bytes[31] = 0x01;
  const std::string token = runtimeTokenFromBytes(bytes);
  // Byte 0 (10) gives "0a", byte 1 gives "ff", the 29 zero bytes give 58 zeros and byte 31 gives
  // "01": 64 digits after the prefix.
  EXPECT_EQ(token,
            "ks_0aff0000000000000000000000000000000000000000000000000000000000"
            "01");
}

TEST(RuntimeToken, SystemTokensAreFreshAndWellFormed) {
  const common::Result<std::string> a = makeRuntimeToken();
  const common::Result<std::string> b = makeRuntimeToken();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& token : {*a, *b}) {
    // 3 prefix characters plus 64 hex digits.
    ASSERT_EQ(token.size(), 67u);
    EXPECT_EQ(token.substr(0, 3), "ks_");
    EXPECT_TRUE(std::all_of(token.begin() + 3, token.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << token;
  }
}

TEST(RuntimeToken, FailedRandomSourceGivesNoToken) {
  const common::Result<std::string> token = makeRuntimeToken(
      [](std::span<unsigned char>) -> common::Status { return common::Internal("no entropy"); });
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error().message(), "no entropy");
}

TEST(RuntimePort, ReservedPortIsFreeAgain) {
  const common::Result<uint16_t> port = reserveRuntimePort();
  ASSERT_TRUE(port.ok()) << port.error().message();
  EXPECT_GT(*port, 0);
  // The socket was closed: the runtime can bind the port at once.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*port);
  // A successful bind shows that the reserving socket no longer holds the port.
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

}  // namespace
}  // namespace kesto::desktop
