// The random seed derived from the local date and time.
#include "common/get_seed.h"

void get_seed(int32_t& iseed) {
  date_time now;
  read_date_time(now);
  seed_from_date_time(now, iseed);
}

void seed_from_date_time(const date_time& now, int32_t& iseed) {
  double x = (now.month - 1) / 11.0;
  x += (now.day - 1) / 30.0;
  x += now.hour / 23.0;
  x += now.minute / 59.0;
  x += now.second / 59.0;
  x += now.millisecond / 999.0;
  x /= 6.0;
  // The clamps also keep the product below 2^31 for readings outside the
  // usual ranges (a leap second, a negative field), so the conversion never
  // overflows; a NaN cannot arise from finite integer fields.
  if (x <= 0.0) {
    x = 1.0 / 3.0;
  } else if (x >= 1.0) {
    x = 2.0 / 3.0;
  }
  int32_t seed = int32_t(x * 2147483647.0);
  if (seed == 0) seed = 1;
  if (seed == 2147483647) seed = 2147483646;
  iseed = seed;
}
