// Unit tests for common/computedistance.cpp
#include "common/computedistance.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/constants.h"
#include "common/pearsoncorrelation.h"
#include "runtime/random.h"

namespace {

// Four rows, five markers stored marker by marker.
const std::vector<float> RAWDATA = {
    1,    2, 3, 4,     // marker 1
    4,    1, 3, 2,     // marker 2
    2,    2, 5, 0.5f,  // marker 3
    7,    7, 7, 7,     // marker 4: uniform
    0.5f, 3, 1, 9,     // marker 5
};
constexpr int32_t ROWS = 4;
// RAWDATA holds ROWS * MARKERS = 20 values.
constexpr int32_t MARKERS = 5;

std::span<const float> column(int32_t c) {
  // marker_cell(ROWS, 1, c) is where marker c's row 1 lies, with c counted from 1; the span takes
  // that marker's ROWS values.
  return std::span<const float>(RAWDATA).subspan(size_t(marker_cell(ROWS, 1, c)), ROWS);
}

TEST(computedistance_test, table_follows_the_sets_and_the_matrix_layout) {
  const std::vector<int32_t> refset = {5, 1};
  const std::vector<int32_t> testset = {3, 2, 1};
  std::vector<float> corrdata(6, -9.0f);
  // With n = 5 markers and k = 2 references there are n - k = 3 test markers, one per row of the 3
  // x 2 table. The -9 fill shows any cell left unwritten.
  computedistance(RAWDATA, refset, testset, MARKERS, 2, ROWS, corrdata);
  for (int32_t i = 1; i <= 3; ++i) {
    for (int32_t j = 1; j <= 2; ++j) {
      SCOPED_TRACE(::testing::Message() << "test " << i << " ref " << j);
      float expected = 0.0f;
      pearsoncorrelation(ROWS, column(testset[size_t(i - 1)]), column(refset[size_t(j - 1)]), expected);
      // Each cell must equal, bit for bit, pearsoncorrelation of the test marker's column against
      // the reference marker's column.
      EXPECT_EQ(corrdata[size_t(corr_cell(3, i, j))], expected);
    }
  }
  // Test 3 and reference 2 are both marker 1.
  EXPECT_EQ(corrdata[size_t(corr_cell(3, 3, 2))], 1.0f) << "marker 1 with itself";
}

TEST(computedistance_test, near_zero_draws_follow_test_then_reference_order) {
  const std::vector<int32_t> refset = {1, 2};
  const std::vector<int32_t> testset = {4, 4};
  const std::array<int32_t, 2> seed = {1, 1};
  random_seed(seed);
  std::vector<float> expected;
  for (int call = 0; call < 4; ++call) {
    std::array<double, 5> u;
    random_number(u);
    // Each draw is the fourth of five uniform numbers, centred on zero and scaled by 1.0e-7, so it
    // lies within 5e-8 of zero. Marker 4 is uniform, and the table receives these draws rather
    // than correlations.
    expected.push_back(float((u[3] - 0.5) * double(1.0e-7f)));
  }
  random_seed(seed);
  std::vector<float> corrdata(4);
  computedistance(RAWDATA, refset, testset, 4, 2, ROWS, corrdata);
  // Calls (1,1), (1,2), (2,1), (2,2) in turn, stored test marker fastest.
  EXPECT_EQ(corrdata, (std::vector<float>{expected[0], expected[2], expected[1], expected[3]}));
}

// n <= k leaves no test marker and k <= 0 leaves no reference marker; either way the -9 fill must
// survive.
TEST(computedistance_test, nothing_to_compute_leaves_the_table) {
  struct empty_case {
    const char* name;
    int32_t n, k;
  } cases[] = {{"k equal to n", 2, 2}, {"k above n", 2, 3}, {"no reference marker", 3, 0}, {"negative k", 3, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int32_t> sets = {1, 2, 3, 4};
    std::vector<float> corrdata(4, -9.0f);
    computedistance(RAWDATA, sets, sets, c.n, c.k, ROWS, corrdata);
    EXPECT_EQ(corrdata, std::vector<float>(4, -9.0f));
  }
}

TEST(computedistance_test, bad_subscripts_are_a_runtime_error) {
  std::vector<float> corrdata(4);
  const std::vector<int32_t> good = {1, 2};
  const std::vector<int32_t> column_six = {6, 1};
  const std::vector<int32_t> column_zero = {1, 0};
  // Marker 6 lies past the 5 stored markers, marker 0 lies before the first, and zero rows give no
  // cells; each case exits with code 2 naming RAWDATA.
  EXPECT_EXIT(computedistance(RAWDATA, good, column_six, 4, 2, ROWS, corrdata), testing::ExitedWithCode(2), "RAWDATA");
  EXPECT_EXIT(computedistance(RAWDATA, column_zero, good, 4, 2, ROWS, corrdata), testing::ExitedWithCode(2), "RAWDATA");
  EXPECT_EXIT(computedistance(RAWDATA, good, good, 4, 2, 0, corrdata), testing::ExitedWithCode(2), "RAWDATA");
}

}  // namespace
