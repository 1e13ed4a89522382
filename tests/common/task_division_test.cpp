// Unit tests for common/task_division.cpp
#include "common/task_division.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
// Fill value for the table in divide: a cell that still holds it after task_division was never
// written.
constexpr int32_t kUnwritten = -99;

TEST(i4_div_rounded_test, values) {
  struct Case {
    int32_t num, den, result;
  };
  // Quotients round to the nearest integer, with an exact half going toward zero: 7/2 = 3.5 gives
  // 3, 11/4 = 2.75 gives 3, and kMin/3 ≈ -715827882.67 gives -715827883. A zero divisor gives
  // kMax, or -kMax when num is negative, and kMin/-1 saturates to kMax.
  const Case cases[] = {
      {10, 4, 2},
      {11, 4, 3},
      {7, 2, 3},
      {-7, 2, -3},
      {7, -2, -3},
      {-7, -2, 3},
      {1, 2, 0},
      {3, 2, 1},
      {2, 3, 1},
      {5, 2, 2},
      {-5, 2, -2},
      {8, 3, 3},
      {0, 5, 0},
      {0, -5, 0},
      {0, 0, kMax},
      {3, 0, kMax},
      {-3, 0, -kMax},
      // Ends of the 32-bit range: exact, one saturation.
      {kMax, 1, kMax},
      {kMax, 2, 1073741823},
      {kMax, -2, -1073741823},
      {kMax, kMax, 1},
      {kMax, kMin, -1},
      {1, kMin, 0},
      {0, kMin, 0},
      {kMin, 1, kMin},
      {kMin, 2, -1073741824},
      {kMin, 3, -715827883},
      {kMin, kMin, 1},
      {kMin, kMax, -1},
      {kMin, 0, -kMax},
      {kMax, 0, kMax},
      {kMin, -1, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.num << " / " << c.den);
    EXPECT_EQ(i4_div_rounded(c.num, c.den), c.result);
  }
}

// Nearest integer, an exact half toward zero, against a double reference.
TEST(i4_div_rounded_test, matches_reference_rounding) {
  // Every quotient in this small range is exact enough in double for the reference to decide
  // halves correctly.
  for (int32_t num = -60; num <= 60; ++num)
    for (int32_t den = -13; den <= 13; ++den) {
      // Zero divisors are left to the table in the values test.
      if (den == 0) continue;
      const double x = std::fabs(double(num) / den);
      // ceil(x - 0.5) rounds the magnitude with halves down: x = 2.5 gives ceil(2.0) = 2, while x
      // = 2.6 gives ceil(2.1) = 3.
      const double magnitude = std::ceil(x - 0.5);
      // The sign is applied afterwards, negative when exactly one operand is negative.
      const double expected = (num < 0) != (den < 0) ? -magnitude : magnitude;
      ASSERT_EQ(i4_div_rounded(num, den), int32_t(expected)) << num << " / " << den;
    }
}

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Runs task_division on a table with a guard behind it; returns the
// (first, last) pairs and fails when the guard was written.
Ranges divide(int32_t ntask, int32_t nproc) {
  // A non-positive worker count gets no rows, so the table is only the two guard cells.
  const int32_t rows = nproc > 0 ? nproc : 0;
  // The table has 2*rows cells for task_division plus two guard cells behind them, all preset to
  // kUnwritten.
  std::vector<int32_t> TASK_DISTRIBUTION(size_t(2 * rows + 2), kUnwritten);
  task_division(ntask, nproc, TASK_DISTRIBUTION);
  // An overwritten guard means task_division wrote past its 2*nproc cells.
  EXPECT_EQ(TASK_DISTRIBUTION[size_t(2 * rows)], kUnwritten);
  EXPECT_EQ(TASK_DISTRIBUTION[size_t(2 * rows + 1)], kUnwritten);
  Ranges out;
  // task_cell gives the index of worker p's first (1) or last (2) task.
  for (int32_t p = 1; p <= rows; ++p)
    out.emplace_back(TASK_DISTRIBUTION[size_t(task_cell(nproc, p, 1))],
                     TASK_DISTRIBUTION[size_t(task_cell(nproc, p, 2))]);
  return out;
}

TEST(task_division_test, divisions) {
  struct Case {
    int32_t ntask, nproc;
    Ranges expected;
  };
  // An empty range reads (first, first-1): 3 tasks on 4 workers leaves worker 3 with (3, 2). For
  // 10 on 4 the lengths come out 2, 3, 2, 3.
  const Case cases[] = {
      {10, 4, {{1, 2}, {3, 5}, {6, 7}, {8, 10}}},
      {10, 3, {{1, 3}, {4, 6}, {7, 10}}},
      {100, 7, {{1, 14}, {15, 28}, {29, 42}, {43, 56}, {57, 71}, {72, 85}, {86, 100}}},
      {3, 4, {{1, 1}, {2, 2}, {3, 2}, {3, 3}}},
      {0, 3, {{1, 0}, {1, 0}, {1, 0}}},
      {7, 1, {{1, 7}}},
      {0, 1, {{1, 0}}},
      {5, 0, {}},
      {5, -2, {}},
      // A negative count is no task at all.
      {-5, 3, {{1, 0}, {1, 0}, {1, 0}}},
      {kMin, 2, {{1, 0}, {1, 0}}},
      {kMax, 2, {{1, 1073741823}, {1073741824, kMax}}},
      {kMax, 1, {{1, kMax}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ntask << " tasks on " << c.nproc << " workers");
    EXPECT_EQ(divide(c.ntask, c.nproc), c.expected);
  }
}

// The ranges cover 1..ntask one after the other, and their lengths differ by
// at most one.
TEST(task_division_test, contiguous_and_balanced) {
  for (int32_t ntask = 0; ntask <= 60; ++ntask)
    for (int32_t nproc = 1; nproc <= 13; ++nproc) {
      SCOPED_TRACE(testing::Message() << ntask << " tasks on " << nproc << " workers");
      const Ranges ranges = divide(ntask, nproc);
      int32_t next = 1;
      // Starting at kMax lets the first range set the minimum.
      int32_t shortest = kMax;
      int32_t longest = 0;
      for (const auto& [first, last] : ranges) {
        ASSERT_EQ(first, next);
        // last may be first-1, which is an empty range.
        ASSERT_GE(last, first - 1);
        shortest = std::min(shortest, last - first + 1);
        longest = std::max(longest, last - first + 1);
        next = last + 1;
      }
      // The ranges must end exactly at ntask. With no tasks, every range is empty and next stays
      // 1.
      EXPECT_EQ(next, ntask + 1);
      EXPECT_LE(longest - shortest, 1);
    }
}

}  // namespace
