// Unit tests for common/bootstrap.cpp
#include "common/bootstrap.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "runtime/random.h"
#include "tests/support/test_random.h"

namespace {

void seed_one_one() { seed_generator(1, 1); }

// The generator's state after seeding (1, 1) and `draws` single draws.
uint64_t state_after(int64_t draws) { return ::state_after(1, 1, draws); }

// A matrix whose every value tells its place: 1000 * marker + row.
std::vector<float> labelled(int32_t datarows, int32_t n) {
  std::vector<float> DATA;
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i = 0; i < datarows; ++i) DATA.push_back(float(1000 * j + i));
  }
  return DATA;
}

TEST(bootstrap_test, three_by_two_example) {
  // Markers x and y stored one after the other; the source rows drawn after
  // seeding (1, 1) are 2, 2, 1, 0, 0, 0, and the data rows become (x2, y2),
  // (x1, y0) and (x0, y0).
  const float x0 = 0.5f, x1 = 1.5f, x2 = 2.5f, y0 = -0.5f, y1 = -1.5f, y2 = -2.5f;
  std::vector<float> DATA{x0, x1, x2, y0, y1, y2};
  seed_one_one();
  bootstrap(DATA, 3, 2, 1);
  EXPECT_EQ(DATA, (std::vector<float>{x2, x1, x0, y2, y0, y0}));
  EXPECT_EQ(random_state(), state_after(6));
}

TEST(bootstrap_test, sizes_without_cells_draw_nothing) {
  struct size_case {
    int32_t datarows, n;
  };
  for (const size_case& s : {size_case{0, 2}, size_case{2, 0}, size_case{-1, 3}, size_case{3, -1}, size_case{-2, -2}}) {
    for (int32_t mode : {1, 0, -1}) {
      SCOPED_TRACE(testing::Message() << s.datarows << " x " << s.n << " mode " << mode);
      std::vector<float> DATA{1.0f, 2.0f, 3.0f, 4.0f};
      seed_one_one();
      bootstrap(DATA, s.datarows, s.n, mode);
      EXPECT_EQ(DATA, (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
      EXPECT_EQ(random_state(), state_after(0));
    }
  }
}

// Where each cell's value may come from, and how many draws a cell takes.
TEST(bootstrap_test, sources_and_draws_of_each_mode) {
  struct mode_case {
    int32_t mode;
    int32_t draws_per_cell;
    bool same_marker, same_row;
  };
  const mode_case CASES[] = {
      {1, 1, true, false}, {7, 1, true, false}, {0, 2, false, false}, {-1, 1, false, true}, {-5, 1, false, true}};
  const int32_t datarows = 50, n = 6;
  for (const mode_case& m : CASES) {
    SCOPED_TRACE(testing::Message() << "mode " << m.mode);
    std::vector<float> DATA = labelled(datarows, n);
    seed_one_one();
    bootstrap(DATA, datarows, n, m.mode);
    EXPECT_EQ(random_state(), state_after(int64_t(m.draws_per_cell) * datarows * n));

    std::set<int32_t> source_rows, source_markers;
    bool any_other_marker = false, any_other_row = false;
    for (int32_t j = 0; j < n; ++j) {
      for (int32_t i = 0; i < datarows; ++i) {
        const int32_t value = int32_t(DATA[size_t(j * datarows + i)]);
        const int32_t marker = value / 1000, row = value % 1000;
        ASSERT_TRUE(marker >= 0 && marker < n && row >= 0 && row < datarows) << value;
        if (m.same_marker) {
          ASSERT_EQ(marker, j);
        }
        if (m.same_row) {
          ASSERT_EQ(row, i);
        }
        any_other_marker |= marker != j;
        any_other_row |= row != i;
        source_rows.insert(row);
        source_markers.insert(marker);
      }
    }
    // What a mode draws does vary, and reaches the last index too.
    EXPECT_EQ(any_other_marker, !m.same_marker);
    EXPECT_EQ(any_other_row, !m.same_row);
    if (!m.same_marker) {
      EXPECT_EQ(source_markers.size(), size_t(n));
    }
    if (!m.same_row) {
      EXPECT_GT(source_rows.size(), size_t(datarows / 2));
    }
  }
}

TEST(bootstrap_test, uniform_marker_stays_uniform) {
  const int32_t datarows = 30;
  std::vector<float> DATA(3 * datarows);
  for (int32_t i = 0; i < datarows; ++i) {
    DATA[size_t(i)] = float(i);
    DATA[size_t(datarows + i)] = 4.25f;  // marker 1 holds one value throughout
    DATA[size_t(2 * datarows + i)] = float(-i);
  }
  seed_one_one();
  for (int32_t round = 0; round < 20; ++round) {
    bootstrap(DATA, datarows, 3, 1);
    for (int32_t i = 0; i < datarows; ++i) ASSERT_EQ(DATA[size_t(datarows + i)], 4.25f);
  }
}

TEST(bootstrap_test, one_data_row_keeps_its_values_but_draws) {
  std::vector<float> DATA{1.0f, 2.0f, 3.0f};
  seed_one_one();
  bootstrap(DATA, 1, 3, 1);
  EXPECT_EQ(DATA, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(random_state(), state_after(3));
}

TEST(bootstrap_test, data_shorter_than_its_counts_is_a_runtime_error) {
  std::vector<float> DATA(5, 1.0f);
  EXPECT_EXIT(bootstrap(DATA, 2, 3, 1), testing::ExitedWithCode(2), "DATA");
}

// The block-reserved bootstrap, in place and as a copy, against the
// reference on the same seed, in every mode: the same cells, bit for bit,
// and the same state of the generator afterwards. Mode 1 computes each
// marker's draws by strides through the block; the sizes include one
// marker, one data row and strides far longer than the table is wide.
TEST(bootstrap_test, block_bootstrap_matches_the_reference) {
  struct size_case {
    int32_t datarows, n, seed;
  };
  const size_case CASES[] = {{1, 1, 1},  {3, 2, 1},     {1, 9, 3},   {9, 1, 4},      {7, 3, 5},
                             {50, 6, 6}, {2000, 16, 7}, {13, 97, 8}, {100000, 3, 9}, {0, 4, 10}};
  for (const size_case& c : CASES) {
    for (int32_t mode : {1, 5, 0, -1, -3}) {
      SCOPED_TRACE(testing::Message() << c.datarows << " x " << c.n << ", seed " << c.seed << ", mode " << mode);
      const size_t cells = size_t(c.datarows) * size_t(c.n);
      std::vector<float> original(cells);
      for (size_t i = 0; i < cells; ++i) original[i] = float(i) * 0.25f + 1.0f;

      std::vector<float> reference = original;
      seed_generator(c.seed);
      bootstrap_reference(reference, c.datarows, c.n, mode);
      const uint64_t state = random_state();

      std::vector<float> in_place = original, copied(cells, -1.0f);
      seed_generator(c.seed);
      bootstrap(in_place, c.datarows, c.n, mode);
      EXPECT_EQ(random_state(), state);
      seed_generator(c.seed);
      bootstrap_copy(original, copied, c.datarows, c.n, mode);
      EXPECT_EQ(random_state(), state);
      ASSERT_EQ(in_place, reference);
      ASSERT_EQ(copied, reference);
    }
  }
}

}  // namespace
