// Timestamps as the runtime stores and shows them: UTC in RFC 3339 form with
// up to nine fractional digits, trailing zeros dropped ("2026-12-16T07:31:41.5Z").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kesto::base {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// The source of "now", so that tests can move time by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Time now() const override;
};

// RFC 3339 with nanoseconds; `offsetSeconds` 0 writes "Z".
std::string formatRFC3339(Time t, int offsetSeconds = 0);

struct ParsedTime {
  Time time;
  int offsetSeconds = 0;  // the zone the text was written in, kept for writing it back
};

// Parses an RFC 3339 time with optional fraction and a "Z" or ±hh:mm zone.
common::Result<ParsedTime> parseRFC3339(std::string_view text);

}  // namespace kesto::base
