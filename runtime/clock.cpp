// Readings of the local date and time.
#include "runtime/clock.h"

#include <time.h>

void read_date_time(date_time& now) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Rereads TZ, so localtime_r uses the zone setting as it is now.
  tzset();
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  // Truncated: 999999999 ns gives millisecond 999.
  now.millisecond = int32_t(ts.tv_nsec / 1000 / 1000);
  timespec steady{};
  // Read right after the wall clock, so both values describe nearly the same instant.
  clock_gettime(CLOCK_MONOTONIC, &steady);
  now.steady = double(steady.tv_sec) + double(steady.tv_nsec) / 1e9;
}
