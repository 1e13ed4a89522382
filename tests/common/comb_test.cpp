// Unit tests for common/comb.cpp
#include "common/comb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Rows = std::vector<std::vector<int32_t>>;
// Every subset element is at least 1, so a cell that still reads -99 after a call is one the call
// left alone.
constexpr int32_t kUnwritten = -99;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Every subset that the calling protocol delivers, starting from done = true.
Rows enumerate(int32_t nset, int32_t nsub) {
  // Clamping at zero keeps a negative nsub from turning into a huge size_t; A then simply has no
  // cells.
  std::vector<int32_t> A(size_t(std::max(nsub, 0)), kUnwritten);
  Rows out;
  // Entering with done true asks comb_next for the first subset. Each later call, with done false,
  // steps A to its successor. The call that comes back with done true adds nothing, so for (4, 2)
  // six rows come out and the seventh call ends the loop.
  bool done = true;
  for (;;) {
    comb_next(nset, nsub, A, done);
    if (done) break;
    out.push_back(A);
  }
  return out;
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
  // Masks in numeric order are not lexicographic: {2, 3} is mask 6 and {1, 4} is mask 9, yet {1,
  // 4} must come first, hence the sort. The shift needs nset below 32.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(comb_next_test, worked_sequences) {
  struct Case {
    int32_t nset, nsub;
    Rows expected;
  };
  const Case cases[] = {
      {4, 2, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}},
      {5,
       3,
       {{1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4}, {1, 3, 5}, {1, 4, 5}, {2, 3, 4}, {2, 3, 5}, {2, 4, 5}, {3, 4, 5}}},
      {3, 3, {{1, 2, 3}}},
      {3, 1, {{1}, {2}, {3}}},
      {2, 3, {{1, 2, 3}}},  // nsub > nset: the first step still yields 1..nsub
      {0, 1, {{1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nset " << c.nset << " nsub " << c.nsub);
    EXPECT_EQ(enumerate(c.nset, c.nsub), c.expected);
  }
}

TEST(comb_next_test, matches_reference_order) {
  for (int32_t nset = 1; nset <= 8; ++nset)
    for (int32_t nsub = 1; nsub <= nset; ++nsub) {
      SCOPED_TRACE(testing::Message() << "nset " << nset << " nsub " << nsub);
      EXPECT_EQ(enumerate(nset, nsub), reference_subsets(nset, nsub));
    }
}

TEST(comb_next_test, last_subset_ends_and_is_kept) {
  std::vector<int32_t> A = {3, 4, 5};
  bool done = false;
  // {3, 4, 5} is the last 3-subset of 1..5, so no position can grow; done turns true and A is left
  // as it was.
  comb_next(5, 3, A, done);
  EXPECT_TRUE(done);
  EXPECT_EQ(A, (std::vector<int32_t>{3, 4, 5}));

  A = {1, 4, 5};
  done = false;
  // In {1, 4, 5} positions 3 and 2 are at their maxima 5 and 4, so position 1 rises to 2 and the
  // rest follow it consecutively: {2, 3, 4}.
  comb_next(5, 3, A, done);
  EXPECT_FALSE(done);
  EXPECT_EQ(A, (std::vector<int32_t>{2, 3, 4}));
}

// No subset of nsub <= 0 elements is delivered, and A is never touched,
// whichever way done comes in.
TEST(comb_next_test, empty_or_negative_size_touches_nothing) {
  for (int32_t nsub : {0, -1, kMin})
    for (bool done_in : {true, false}) {
      SCOPED_TRACE(testing::Message() << "nsub " << nsub << " done " << done_in);
      std::vector<int32_t> A = {kUnwritten, kUnwritten};
      bool done = done_in;
      // This is a zero-length span over A, so the two cells of A stay -99 only if nothing is
      // written.
      comb_next(5, nsub, std::span<int32_t>(A).first(0), done);
      EXPECT_TRUE(done);
      EXPECT_EQ(A, (std::vector<int32_t>{kUnwritten, kUnwritten}));
    }
}

// Steps at the ends of the 32-bit range, where nset - nsub + i would leave it.
TEST(comb_next_test, extreme_set_sizes) {
  struct Case {
    int32_t nset;
    std::vector<int32_t> in;
    bool done;
    std::vector<int32_t> out;
  };
  // The highest value position i may hold is nset - nsub + i, which for nset = kMax reaches kMax
  // exactly. {kMax-2, kMax-1} only raises its last element, {kMax-2, kMax} raises the first to
  // kMax-1 and resets the second to kMax, and {kMax-1, kMax} is the last subset. With nset at kMin
  // or kMin + 1 no position can grow, so the step reports done.
  const Case cases[] = {
      {kMax, {kMax - 2, kMax - 1}, false, {kMax - 2, kMax}},
      {kMax, {kMax - 2, kMax}, false, {kMax - 1, kMax}},
      {kMax, {kMax - 1, kMax}, true, {kMax - 1, kMax}},
      {kMin, {1, 2}, true, {1, 2}},
      {kMin + 1, {1, 2, 3}, true, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nset " << c.nset << " A(1) " << c.in[0]);
    std::vector<int32_t> A = c.in;
    bool done = false;
    comb_next(c.nset, int32_t(A.size()), A, done);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(A, c.out);
  }
}

TEST(comb_test, tables) {
  const Rows all42 = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  struct Case {
    int32_t nset, nsub, ncomb;
    Rows written;  // rows 1.. written; the rest of the table stays as it was
  };
  // When ncomb exceeds the number of subsets, the row after the last subset holds that subset
  // again and later rows stay unwritten, as {4, 2, 8} shows. An nsub or ncomb of zero or below
  // writes nothing.
  const Case cases[] = {
      {4, 2, 6, all42},
      {4, 2, 8, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}, {3, 4}}},
      {4, 2, 3, {{1, 2}, {1, 3}, {1, 4}}},
      {3, 3, 1, {{1, 2, 3}}},
      {3, 3, 4, {{1, 2, 3}, {1, 2, 3}}},
      {2, 3, 3, {{1, 2, 3}, {1, 2, 3}}},
      {3, 1, 5, {{1}, {2}, {3}, {3}}},
      {5, 0, 1, {}},
      {5, -1, 1, {}},
      {4, 2, 0, {}},
      {4, 2, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nset " << c.nset << " nsub " << c.nsub << " ncomb " << c.ncomb);
    const int32_t rows = std::max(c.ncomb, 0);
    const int32_t columns = std::max(c.nsub, 0);
    // The table and a guard behind it, so that a stray write shows.
    std::vector<int32_t> COMBA(size_t(rows * columns + 4), kUnwritten);
    comb(c.nset, c.nsub, COMBA, c.ncomb);
    for (int32_t row = 1; row <= rows; ++row)
      for (int32_t column = 1; column <= columns; ++column) {
        const int32_t expected =
            size_t(row) <= c.written.size() ? c.written[size_t(row - 1)][size_t(column - 1)] : kUnwritten;
        EXPECT_EQ(COMBA[size_t(comba_cell(c.ncomb, row, column))], expected) << "row " << row << " column " << column;
      }
    // The four guard cells start right after the rows * columns cells of the table.
    for (size_t g = size_t(rows * columns); g < COMBA.size(); ++g) EXPECT_EQ(COMBA[g], kUnwritten);
  }
}

TEST(comb_test, full_table_matches_reference) {
  for (int32_t nset = 1; nset <= 7; ++nset)
    for (int32_t nsub = 1; nsub <= nset; ++nsub) {
      SCOPED_TRACE(testing::Message() << "nset " << nset << " nsub " << nsub);
      const Rows expected = reference_subsets(nset, nsub);
      // ncomb is exactly the subset count, so every row is written and the table has no guard.
      const int32_t ncomb = int32_t(expected.size());
      std::vector<int32_t> COMBA(size_t(ncomb * nsub), kUnwritten);
      comb(nset, nsub, COMBA, ncomb);
      for (int32_t row = 1; row <= ncomb; ++row)
        for (int32_t column = 1; column <= nsub; ++column)
          ASSERT_EQ(COMBA[size_t(comba_cell(ncomb, row, column))], expected[size_t(row - 1)][size_t(column - 1)])
              << "row " << row << " column " << column;
    }
}

}  // namespace
