// Readings of the local date and time.
#pragma once

#include <cstdint>

// The local date and time in the time zone that TZ selects, with the
// millisecond taken as the clock's microseconds divided by 1000, truncated.
struct date_time {
  int32_t year = 0;
  int32_t month = 0;        // 1..12
  int32_t day = 0;          // 1..31
  int32_t hour = 0;         // 0..23
  int32_t minute = 0;       // 0..59
  int32_t second = 0;       // 0..59 (60 on a leap second)
  int32_t millisecond = 0;  // 0..999
  // Seconds on a clock that never jumps (CLOCK_MONOTONIC), read together
  // with the date and time: elapsed times come from it, so that a change
  // of daylight saving time or a clock set by hand does not enter them.
  double steady = 0.0;
};

// Reads the clocks once. Kept in a source file of its own so that a build
// can link a fixed clock in its place.
void read_date_time(date_time& now);
