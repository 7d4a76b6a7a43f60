#include "common/base64.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string data;
  for (int i = 0; i < 300; ++i) {
    const std::string encoded = base64Encode(data);
    auto decoded = base64Decode(encoded);
    ASSERT_TRUE(decoded.ok()) << i;
    EXPECT_EQ(*decoded, data);
    data.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64Encode("Man"), "TWFu");
  EXPECT_EQ(base64Encode("Ma"), "TWE=");
  EXPECT_EQ(base64Encode("M"), "TQ==");
}

TEST(Base64, DecodesTheStandardFormOnly) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"TWFu", true, "Man"},
      {"TW\r\nFu\n", true, "Man"},  // line breaks are skipped anywhere
      {"TQ=\n=", true, "M"},
      {"TWE=", true, "Ma"},
      {"TWE", false, ""},  // padding is required
      {"TQ", false, ""},
      {"TWFu=", false, ""},
      {"TWE=TWFu", false, ""},  // nothing after the padding
      {"T===", false, ""},
      {"TW-u", false, ""},   // URL alphabet
      {"TW Fu", false, ""},  // blanks are not skipped
      {"TQ==\n", true, "M"},
      {"TR==", true, "M"},  // non-zero trailing bits are tolerated
  };
  for (const auto& c : cases) {
    auto got = base64Decode(c.in);
    EXPECT_EQ(got.ok(), c.ok) << c.in;
    if (c.ok && got.ok()) {
      EXPECT_EQ(*got, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace common
