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

// The seed sees the date and time only through the sum of its quotients, and
// minute and second share the divisor 59: jobs started at the first pairs
// draw the same resamplings. docs/behaviour.md lists these for users who run
// many jobs; the last pairs are near misses that must keep their own seeds.
TEST(get_seed_test, start_times_that_share_a_seed) {
  struct pair {
    const char* what;
    date_time first;
    date_time second;
    bool same;
  };
  const pair CASES[] = {
      {"minute and second swapped", {2026, 3, 1, 12, 30, 20, 500}, {2026, 3, 1, 12, 20, 30, 500}, true},
      {"59 s later", {2026, 3, 1, 12, 30, 20, 500}, {2026, 3, 1, 12, 31, 19, 500}, true},
      {"another year", {2026, 3, 1, 12, 30, 20, 500}, {2027, 3, 1, 12, 30, 20, 500}, true},
      {"millisecond 999 for 59 in minute + second", {2026, 3, 1, 0, 0, 0, 999}, {2026, 3, 1, 0, 0, 59, 0}, true},
      {"10 days for 333 ms", {2026, 3, 1, 12, 30, 20, 500}, {2026, 3, 11, 12, 30, 20, 167}, true},
      {"hour 23 for December", {2026, 1, 1, 23, 0, 0, 0}, {2026, 12, 1, 0, 0, 0, 0}, true},
      {"1 ms later", {2026, 3, 1, 12, 30, 20, 500}, {2026, 3, 1, 12, 30, 20, 501}, false},
      {"1 s later", {2026, 3, 1, 12, 30, 20, 500}, {2026, 3, 1, 12, 30, 21, 500}, false},
      {"59 s later from second 00", {2026, 3, 1, 12, 30, 0, 500}, {2026, 3, 1, 12, 30, 59, 500}, false},
      {"an hour later", {2026, 3, 1, 12, 30, 20, 500}, {2026, 3, 1, 13, 30, 20, 500}, false},
  };
  for (const pair& c : CASES) {
    SCOPED_TRACE(c.what);
    int32_t first = 0, second = 0;
    seed_from_date_time(c.first, first);
    seed_from_date_time(c.second, second);
    EXPECT_EQ(first == second, c.same) << first << " and " << second;
  }
}

TEST(get_seed_test, clock_reading_gives_seed_in_range) {
  int32_t iseed = 0;
  get_seed(iseed);
  EXPECT_GE(iseed, 1);
  EXPECT_LE(iseed, 2147483646);
}

}  // namespace
