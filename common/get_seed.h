// The random seed derived from the local date and time.
#pragma once

#include <cstdint>

#include "runtime/clock.h"

// Reads the local date and time once (read_date_time) and writes to `iseed`
// the seed that seed_from_date_time derives from it. Does not touch the
// random generator.
void get_seed(int32_t& iseed);

// The arithmetic of get_seed, a pure function of `now`: the six quotients
// (month - 1)/11, (day - 1)/30, hour/23, minute/59, second/59 and
// millisecond/999, in double precision, summed left to right and divided by
// 6 give x; x <= 0 becomes 1/3 and x >= 1 becomes 2/3 (so the first moment
// of the year and the last give different seeds); x * 2147483647 truncated
// toward zero is the seed, with 0 raised to 1 and 2147483647 lowered to
// 2147483646. Writes `iseed`, always in 1..2147483646. The year is not used.
void seed_from_date_time(const date_time& now, int32_t& iseed);
