// Unit tests for common/comb_part_enum.cpp
#include "common/comb_part_enum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(comb_part_enum_test, counts) {
  struct Case {
    int32_t nset, k, imin, imax, count;
  };
  const Case cases[] = {
      {5, 3, 1, 2, 10},  // 1 + 3*2 + 3*1
      {5, 3, 2, 1, 1},   // no sizes
      {4, 2, 0, 1, 6},   // size 0 counts the empty exchange: 1 + 1 + 2*2
      {4, 2, -3, 1, 6},  // negative sizes add nothing
      {5, 3, 1, 5, 10},  // sizes above min(k, nset - k) add nothing
      {10, 5, 1, kMax, 252}, {10, 5, kMin, kMax, 253}, {3, 5, 1, 3, 1},  // k > nset
      {5, -1, 0, 3, 1},                                                  // k < 0
      {5, 0, 1, 3, 1},       {kMax, 1, 1, 1, kMax},                      // 1 + (2^31 - 2): exact at the edge
      {kMax, 1, 0, 1, kMax},                                             // one more: the sum saturates
      {kMax, 2, 1, 1, kMax},                                             // the term 2 * (2^31 - 3) saturates
      {60, 30, 1, 30, kMax},                                             // the coefficients saturate
      {kMin, 5, 0, 5, 1},    {kMax, kMin, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nset " << c.nset << " k " << c.k << " imin " << c.imin << " imax " << c.imax);
    int32_t count = -1;
    comb_part_enum(c.nset, c.k, c.imin, c.imax, count);
    EXPECT_EQ(count, c.count);
  }
}

}  // namespace
