/*
 * Checks time formatting and parsing against fixed texts, including a round trip, and the form of
 * runtime IDs.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include "base/ids.h"

namespace kesto::base {
namespace {

using namespace std::chrono;

TEST(Time, FormatsWithTrimmedFraction) {
  const Time base = sys_days(year(2026) / 12 / 16) + hours(7) + minutes(31) + seconds(5);
  EXPECT_EQ(formatRFC3339(base), "2026-12-16T07:31:05Z");
  EXPECT_EQ(formatRFC3339(base + milliseconds(500)), "2026-12-16T07:31:05.5Z");
  EXPECT_EQ(formatRFC3339(base + nanoseconds(123456789)), "2026-12-16T07:31:05.123456789Z");
  EXPECT_EQ(formatRFC3339(base + nanoseconds(1000)), "2026-12-16T07:31:05.000001Z");
  EXPECT_EQ(formatRFC3339(base, 8 * 3600), "2026-12-16T15:31:05+08:00");
}

// The round trip must give back the exact text, so parsing has to keep both the offset and every
// fraction digit that formatting writes.
TEST(Time, ParsesWhatItFormats) {
  for (const char* text : {"2026-12-16T07:31:05Z", "2026-12-16T07:31:05.5Z",
                           "2026-12-16T15:31:05.000000001+08:00", "1999-01-01T00:00:00-05:30"}) {
    auto parsed = parseRFC3339(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(formatRFC3339(parsed->time, parsed->offsetSeconds), text);
  }
  // Each is refused for its own reason: no time, no zone, month 13, a point with no digits, and
  // bytes after the zone.
  for (const char* bad : {"", "2026-12-16", "2026-12-16T07:31:05", "2026-13-01T00:00:00Z",
                          "2026-12-16T07:31:05.Z", "2026-12-16T07:31:05Zjunk"}) {
    EXPECT_FALSE(parseRFC3339(bad).ok()) << bad;
  }
}

// randomID is expected to give 24 characters and to differ between two calls.
TEST(Ids, HaveTheRuntimeForm) {
  const std::string id = randomID();
  EXPECT_EQ(id.size(), 24u);
  EXPECT_TRUE(isRuntimeID(id));
  EXPECT_NE(id, randomID());
  EXPECT_TRUE(isRuntimeID("1765870301123456789"));
  for (const char* bad : {"", "..", "../x", "ABCDEF0123456789abcdef01", "abc", "a/b"}) {
    EXPECT_FALSE(isRuntimeID(bad)) << bad;
  }
}

}  // namespace
}  // namespace kesto::base
