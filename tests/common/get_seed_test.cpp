// Unit tests for common/get_seed.cpp
#include "common/get_seed.h"

#include <gtest/gtest.h>

namespace {

TEST(get_seed_test, seeds_of_dates_and_times) {
  struct when {
    const char* what;
    date_time now;
    int32_t seed;
  };
  const when CASES[] = {
      // x = 0 is replaced by 1/3 and x = 1 by 2/3: twice the first seed.
      {"1 January 00:00:00.000", {2024, 1, 1, 0, 0, 0, 0}, 715827882},
      {"31 December 23:59:59.999", {2024, 12, 31, 23, 59, 59, 999}, 1431655764},
      {"1 January 00:00:00.001", {2024, 1, 1, 0, 0, 0, 1}, 358272},
      {"15 June 12:30:30.500", {2024, 6, 15, 12, 30, 30, 500}, 1059568755},
      {"same moment, another year", {1999, 6, 15, 12, 30, 30, 500}, 1059568755},
      {"31 December 23:59:58.999", {2024, 12, 31, 23, 59, 58, 999}, 2141417309},
      // A leap second lifts x above 1: clamped like the last moment.
      {"31 December 23:59:60.999", {2024, 12, 31, 23, 59, 60, 999}, 1431655764},
  };
  for (const when& c : CASES) {
    SCOPED_TRACE(c.what);
    int32_t iseed = -7;
    seed_from_date_time(c.now, iseed);
    EXPECT_EQ(iseed, c.seed);
  }
}

TEST(get_seed_test, clock_reading_gives_seed_in_range) {
  int32_t iseed = 0;
  get_seed(iseed);
  EXPECT_GE(iseed, 1);
  EXPECT_LE(iseed, 2147483646);
}

}  // namespace
