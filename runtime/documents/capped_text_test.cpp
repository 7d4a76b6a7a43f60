// CappedText must give what trimming and cutting the whole text would give,
// whatever the pieces and wherever the cap falls.
#include "documents/capped_text.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/utf8.h"

namespace kesto::documents {
namespace {

// The longest prefix of whole characters within `max` bytes.
std::string_view prefixWithin(std::string_view text, size_t max) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t w = common::decodeRune(text.substr(end)).width;
    if (end + w > max) break;
    end += w;
  }
  return text.substr(0, end);
}

TEST(CappedTextTest, MatchesTheWholeTextTrimmedAndCut) {
  const std::vector<std::string> pieces = {"a",
                                           "字",
                                           " ",
                                           "\n",
                                           "\t",
                                           "\xE3\x80\x80",
                                           "bc",
                                           "  x ",
                                           "\xF0\x9F\x98\x80",
                                           "\xE3\x80\x80y"};
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    const size_t cap = random() % 12;
    const bool skip = random() % 2 == 0;
    CappedText capped(cap, skip);
    std::string whole;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      const std::string& p = pieces[random() % pieces.size()];
      const bool known = random() % 2 == 0;
      if (known) {
        capped.append(p, common::trimSpace(p).empty());
      } else {
        capped.append(p);
      }
      whole += p;
    }
    SCOPED_TRACE("cap " + std::to_string(cap) + " skip " + std::to_string(skip) + " text [" +
                 whole + "]");
    EXPECT_EQ(capped.size(), whole.size());
    if (!whole.empty()) {
      EXPECT_EQ(capped.lastByte(), whole.back());
    }
    EXPECT_EQ(capped.hasNonSpace(), !common::trimSpace(whole).empty());
    // What a caller keeps: the text from its first other character when
    // leading space is skipped, else all of it.
    std::string_view from = whole;
    if (skip) {
      const std::string_view t = common::trimSpace(whole);
      from = std::string_view(whole).substr(t.empty() ? whole.size() : t.data() - whole.data());
    }
    const std::string_view kept = prefixWithin(from, cap);
    const bool more = !common::trimSpace(from.substr(kept.size())).empty();
    EXPECT_EQ(capped.cut(), more);
    // Uncut, the kept text trims to the whole text trimmed.
    if (!more) {
      EXPECT_EQ(common::trimSpace(capped.kept()), common::trimSpace(from));
    }
    EXPECT_EQ(capped.kept(), prefixWithin(from, cap));
  }
}

TEST(CappedTextTest, RoomAfterCountsWhatAPrefixWouldTake) {
  CappedText text(10, true);
  EXPECT_EQ(text.roomAfter("\n[1]\n"), 6u);  // the leading line feed is skipped
  text.append("abc");
  EXPECT_EQ(text.roomAfter("\n[1]\n"), 2u);
  EXPECT_EQ(text.roomAfter("\n[第 1 页]\n"), 0u);
}

}  // namespace
}  // namespace kesto::documents
