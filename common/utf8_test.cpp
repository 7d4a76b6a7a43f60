#include "common/utf8.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(Utf8, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x", "x"},
      {"\u3000你好\u3000", "你好"},          // ideographic space
      {"\u00a0x\u00a0", "x"},                // no-break space
      {"\u2003\u205f\u2028 y \u2029", "y"},  // em space, math space, separators
      {"\u200bx", "\u200bx"},                // zero-width space is not white space
      {"\xff x \xff", "\xff x \xff"},        // invalid bytes are kept
      {"x \xe3\x80", "x \xe3\x80"},          // a cut ideographic space is not space
      {"\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Utf8, CountsAndPrefixes) {
  EXPECT_EQ(runeCount("héllo"), 5u);
  EXPECT_EQ(runeCount("你好"), 2u);
  EXPECT_EQ(runeCount("\xff\xfe"), 2u);
  EXPECT_EQ(runeCount("😀"), 1u);
  EXPECT_EQ(prefixBytes("你好世界", 2), 6u);
  EXPECT_EQ(prefixBytes("ab", 5), 2u);
  EXPECT_EQ(prefixBytes("a😀b", 2), 5u);
}

TEST(Utf8, RejectsMalformedSequences) {
  struct Case {
    std::string in;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"你好", true},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe4\xbd", false},          // cut
      {"\xf0\x9f\x98\x80", true},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUTF8(c.in), c.valid) << c.in;
  EXPECT_EQ(toValidUTF8("a\xff"
                        "b\xe4\xbd"),
            "a\uFFFDb\uFFFD\uFFFD");
}

}  // namespace
}  // namespace common
