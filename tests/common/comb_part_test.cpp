// Unit tests for common/comb_part.cpp
#include "common/comb_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/comb.h"
#include "common/comb_part_enum.h"

namespace {

using Rows = std::vector<std::vector<int32_t>>;
constexpr int32_t kUnwritten = -99;

// Writes COMBA into a table of ncomb x k cells followed by a guard and
// returns its rows; rows (or cells) not written read kUnwritten. Fails when
// anything was written into the guard.
Rows run_comb_part(int32_t nset, int32_t k, int32_t imin, int32_t imax, int32_t ncomb) {
  const int32_t rows = std::max(ncomb, 0);
  const int32_t columns = std::max(k, 0);
  std::vector<int32_t> COMBA(size_t(rows * columns + 4), kUnwritten);
  comb_part(nset, k, imin, imax, COMBA, ncomb);
  for (size_t g = size_t(rows * columns); g < COMBA.size(); ++g) EXPECT_EQ(COMBA[g], kUnwritten) << "guard cell " << g;
  Rows out(static_cast<size_t>(rows), std::vector<int32_t>(static_cast<size_t>(columns)));
  for (int32_t row = 1; row <= rows; ++row)
    for (int32_t column = 1; column <= columns; ++column)
      out[size_t(row - 1)][size_t(column - 1)] = COMBA[size_t(comba_cell(ncomb, row, column))];
  return out;
}

TEST(comb_part_test, tables) {
  const Rows five_three = {{1, 2, 3}, {4, 2, 3}, {5, 2, 3}, {1, 4, 3}, {1, 5, 3},
                           {1, 2, 4}, {1, 2, 5}, {4, 5, 3}, {4, 2, 5}, {1, 4, 5}};
  auto first = [](const Rows& rows, size_t n) { return Rows(rows.begin(), rows.begin() + n); };
  const std::vector<int32_t> none3 = {kUnwritten, kUnwritten, kUnwritten};
  struct Case {
    int32_t nset, k, imin, imax, ncomb;
    Rows expected;
  };
  const Case cases[] = {
      {5, 3, 1, 2, 10, five_three},
      {5, 3, 1, 2, 4, first(five_three, 4)},
      {5, 3, 2, 1, 1, {{1, 2, 3}}},
      {5, 3, 2, 1, 3, {{1, 2, 3}, none3, none3}},
      {5, 3, 2, 2, 4, {{1, 2, 3}, {4, 5, 3}, {4, 2, 5}, {1, 4, 5}}},
      // The empty exchange is counted by comb_part_enum but not written.
      {4, 2, 0, 1, 6, {{1, 2}, {3, 2}, {4, 2}, {1, 3}, {1, 4}, {kUnwritten, kUnwritten}}},
      // Sizes above min(k, nset - k) add no row.
      {5, 3, 1, 3, 11,
       [&] {
         Rows r = five_three;
         r.push_back(none3);
         return r;
       }()},
      {4, 3, 1, 3, 5, {{1, 2, 3}, {4, 2, 3}, {1, 4, 3}, {1, 2, 4}, none3}},
      {2, 4, 1, 2, 2, {{1, 2, 3, 4}, {kUnwritten, kUnwritten, kUnwritten, kUnwritten}}},
      {3, 0, 1, 1, 2, {{}, {}}},
      // Without room for row 1 nothing at all is written.
      {5, 3, 1, 2, 0, {}},
      {5, 3, 1, 2, -2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nset " << c.nset << " k " << c.k << " imin " << c.imin << " imax " << c.imax
                                    << " ncomb " << c.ncomb);
    EXPECT_EQ(run_comb_part(c.nset, c.k, c.imin, c.imax, c.ncomb), c.expected);
  }
}

// The nsub-subsets of 1..nset in lexicographic order, from bit masks.
Rows reference_subsets(int32_t nset, int32_t nsub) {
  Rows out;
  for (uint32_t mask = 0; mask < (1u << nset); ++mask) {
    if (__builtin_popcount(mask) != nsub) continue;
    std::vector<int32_t> s;
    for (int32_t e = 1; e <= nset; ++e)
      if (mask & (1u << (e - 1))) s.push_back(e);
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// With comb_part_enum's count the table holds every exchange once, by size,
// then exchanged positions, then chosen test items.
TEST(comb_part_test, sized_by_comb_part_enum_matches_reference) {
  for (int32_t nset = 1; nset <= 8; ++nset)
    for (int32_t k = 0; k <= nset; ++k)
      for (int32_t imin = 1; imin <= 2; ++imin)
        for (int32_t imax = imin - 1; imax <= nset; ++imax) {
          SCOPED_TRACE(testing::Message() << "nset " << nset << " k " << k << " imin " << imin << " imax " << imax);
          Rows expected;
          std::vector<int32_t> identity(static_cast<size_t>(k));
          for (int32_t p = 1; p <= k; ++p) identity[size_t(p - 1)] = p;
          expected.push_back(identity);
          for (int32_t i = imin; i <= imax; ++i)
            for (const auto& positions : reference_subsets(k, i))
              for (const auto& items : reference_subsets(nset - k, i)) {
                std::vector<int32_t> row = identity;
                for (size_t q = 0; q < positions.size(); ++q) row[size_t(positions[q] - 1)] = items[q] + k;
                expected.push_back(row);
              }
          int32_t ncomb = 0;
          comb_part_enum(nset, k, imin, imax, ncomb);
          ASSERT_EQ(ncomb, int32_t(expected.size()));
          if (k == 0) continue;  // a table without columns
          ASSERT_EQ(run_comb_part(nset, k, imin, imax, ncomb), expected);
        }
}

}  // namespace
