/*
 * Converts between stored timestamps and RFC 3339 text. Formatting shifts the UTC instant into the
 * given zone and prints date, time, a trimmed fraction and the zone. Parsing checks the
 * fixed-width layout, then shifts back to UTC and keeps the offset, so the text can be written
 * again unchanged.
 */
#include "base/time.h"

#include <cstdio>

namespace kesto::base {

using namespace std::chrono;

Time SystemClock::now() const { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string formatRFC3339(Time t, int offsetSeconds) {
  const Time local = t + seconds(offsetSeconds);
  // floor rather than a cast, so that times before 1970 fall on their own day.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{local - day};
  char buf[64];
  int n =
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                    static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                    static_cast<int>(tod.seconds().count()));
  std::string out(buf, static_cast<size_t>(n));
  // Nine digits with trailing zeros cut: 1000 ns gives 000001000 and prints .000001, and a zero
  // fraction prints no point at all.
  long long frac = tod.subseconds().count();
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", frac);
    std::string_view d(digits, 9);
    while (!d.empty() && d.back() == '0') d.remove_suffix(1);
    out.push_back('.');
    out.append(d);
  }
  if (offsetSeconds == 0) {
    out.push_back('Z');
  } else {
    const int abs = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', abs / 3600,
                      (abs / 60) % 60);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Reads exactly `count` decimal digits at `pos`; false when the text is too short or holds a
// non-digit.
bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

common::Result<ParsedTime> parseRFC3339(std::string_view s) {
  const common::Error bad =
      common::InvalidArgument("parsing time \"" + std::string(s) + "\" as RFC 3339: invalid form");
  int y, mo, d, h, mi, sec;
  // The shortest valid text (a date, a time and Z) is 20 bytes, so once this check passes every
  // fixed index read here is in range.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return bad;
  }
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                           day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad;
  size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read and dropped. For .5, count is 1, and the loop below scales
      // it to 500000000 ns.
      if (count < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad;
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad;
    }
    // -05:30 gives -(5 * 3600 + 30 * 60) = -19800 seconds, and pos then skips all six bytes of the
    // zone.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad;
  }
  if (pos != s.size()) return bad;
  const Time local = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos);
  // 00:00:00-05:30 is stored as 05:30:00 UTC, with -19800 kept beside it.
  return ParsedTime{local - seconds(offset), offset};
}

}  // namespace kesto::base
