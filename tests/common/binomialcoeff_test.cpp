// Unit tests for common/binomialcoeff.cpp
#include "common/binomialcoeff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(binomialcoeff_test, values) {
  struct Case {
    int32_t nset, nsub, value;
  };
  const Case cases[] = {
      {5, 2, 10},
      {5, 0, 1},
      {5, 5, 1},
      {5, 6, 0},
      {5, -1, 0},
      {0, 0, 1},
      {-1, -1, 0},
      {-3, 0, 0},
      {29, 14, 77558760},
      {30, 15, 155117520},  // exact, although 15 * binomial(30, 15) passes 2^31
      {33, 16, 1166803110},
      {34, 17, kMax},  // 2,333,606,220 saturates
      {100, 50, kMax},
      {kMax, 1, kMax},
      {kMax, kMax - 1, kMax},
      {kMax, 2, kMax},
      {kMax, kMax, 1},
      {kMax, kMin, 0},
      {kMin, kMax, 0},
      {kMin, 0, 0},
      {65536, 2, 2147450880},  // the largest that fits for nsub = 2
      {65536, 65534, 2147450880},
      {65537, 2, kMax},  // 2,147,516,416 saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nset " << c.nset << " nsub " << c.nsub);
    int32_t value = -1;
    binomialcoeff(c.nset, c.nsub, value);
    EXPECT_EQ(value, c.value);
  }
}

// Pascal's triangle in 64 bits, far past the 32-bit range: every value is
// exact while it fits and saturates after.
TEST(binomialcoeff_test, matches_pascal_triangle) {
  std::vector<int64_t> row = {1};
  for (int32_t nset = 0; nset <= 62; ++nset) {
    for (int32_t nsub = -1; nsub <= nset + 1; ++nsub) {
      const int64_t exact = nsub < 0 || nsub > nset ? 0 : row[size_t(nsub)];
      int32_t value = -1;
      binomialcoeff(nset, nsub, value);
      ASSERT_EQ(value, std::min<int64_t>(exact, kMax)) << "nset " << nset << " nsub " << nsub;
    }
    std::vector<int64_t> next(row.size() + 1, 1);
    for (size_t i = 1; i < row.size(); ++i) next[i] = row[i - 1] + row[i];
    row = next;
  }
}

}  // namespace
