// Unit tests for common/shuffle.cpp
#include "common/shuffle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "runtime/random.h"
#include "tests/support/test_files.h"
#include "tests/support/test_random.h"

namespace {

void seed_one_one() { seed_generator(1, 1); }

// The generator's state after seeding (1, 1) and `draws` single draws.
uint64_t state_after(int64_t draws) { return ::state_after(1, 1, draws); }

std::vector<double> pairs_of(const std::vector<double>& keys) {
  std::vector<double> D;
  for (size_t p = 0; p < keys.size(); ++p) {
    D.push_back(keys[p]);
    D.push_back(double(p + 1));
  }
  return D;
}

std::vector<double> payloads(const std::vector<double>& D) {
  std::vector<double> out;
  for (size_t p = 0; p < D.size(); p += 2) out.push_back(D[p + 1]);
  return out;
}

std::vector<std::pair<uint64_t, uint64_t>> pair_bits(const std::vector<double>& D) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (size_t p = 0; p < D.size(); p += 2) {
    out.emplace_back(std::bit_cast<uint64_t>(D[p]), std::bit_cast<uint64_t>(D[p + 1]));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Sorts with the routine and checks the order of the keys and that the
// pairs are the same pairs as before, key and payload together.
void sort_and_check(char ID, std::vector<double> D) {
  const auto before = pair_bits(D);
  int32_t info = 99;
  shuffle_index_dlasrt(ID, int32_t(D.size() / 2), D, info);
  EXPECT_EQ(info, 0);
  const bool increasing = ID == 'I' || ID == 'i';
  for (size_t p = 2; p < D.size(); p += 2) {
    ASSERT_TRUE(increasing ? D[p - 2] <= D[p] : D[p - 2] >= D[p]) << "pairs " << p / 2 << " and " << p / 2 + 1;
  }
  EXPECT_EQ(pair_bits(D), before);
}

TEST(shuffle_test, worked_examples_after_seeding_one_one) {
  // The keys of the cells are the first values after seeding (1, 1):
  // 0.99999968, 0.97452, 0.64748, 0.33309, 0.03694, 0.16171. Cells are
  // numbered row by row, DATA is stored marker by marker.
  const float a = 1.5f, b = 2.5f, c = 3.5f, d = 4.5f;
  const float x0 = 10, x1 = 11, x2 = 12, y0 = 20, y1 = 21, y2 = 22;
  struct example {
    int32_t datarows, n;
    std::vector<float> before, after;
  };
  const example CASES[] = {
      // Rows (a, b), (c, d) become (d, c), (b, a).
      {2, 2, {a, c, b, d}, {d, b, c, a}},
      // Rows (x0, y0), (x1, y1), (x2, y2): cell j takes the cell of the
      // (j + 1)-th smallest key, cells 4, 5, 3, 2, 1, 0; the rows become
      // (x2, y2), (y1, x1), (y0, x0).
      {3, 2, {x0, x1, x2, y0, y1, y2}, {x2, y1, y0, y2, x1, x0}},
  };
  for (const example& e : CASES) {
    SCOPED_TRACE(testing::Message() << e.datarows << " x " << e.n);
    std::vector<float> DATA = e.before;
    seed_one_one();
    shuffle(DATA, e.datarows, e.n);
    EXPECT_EQ(DATA, e.after);
    EXPECT_EQ(random_state(), state_after(e.datarows * e.n));
  }
}

TEST(shuffle_test, sizes_without_a_permutation) {
  struct size_case {
    int32_t datarows, n, draws;
  };
  const size_case CASES[] = {{0, 3, 0}, {3, 0, 0}, {0, 0, 0}, {-2, 0, 0}, {1, 1, 1}};
  for (const size_case& s : CASES) {
    SCOPED_TRACE(testing::Message() << s.datarows << " x " << s.n);
    std::vector<float> DATA{7.0f, 8.0f, 9.0f};
    seed_one_one();
    shuffle(DATA, s.datarows, s.n);
    EXPECT_EQ(DATA, (std::vector<float>{7.0f, 8.0f, 9.0f}));
    EXPECT_EQ(random_state(), state_after(s.draws));
  }
}

TEST(shuffle_test, keeps_every_value_exactly_once) {
  struct size_case {
    int32_t datarows, n;
  };
  for (const size_case& s :
       {size_case{2, 3}, size_case{5, 1}, size_case{1, 7}, size_case{40, 6}, size_case{2000, 16}}) {
    SCOPED_TRACE(testing::Message() << s.datarows << " x " << s.n);
    const size_t cells = size_t(s.datarows) * size_t(s.n);
    std::vector<float> DATA(cells);
    for (size_t c = 0; c < cells; ++c) DATA[c] = float(c) + 0.25f;
    // Values whose bits must survive as they are.
    DATA[0] = -0.0f;
    if (cells > 2) DATA[1] = std::nanf("7");
    if (cells > 3) DATA[2] = std::numeric_limits<float>::denorm_min();
    if (cells > 4) DATA[3] = DATA[4];  // a repeated value
    auto bits = [](const std::vector<float>& v) {
      std::vector<uint32_t> out;
      for (float x : v) out.push_back(std::bit_cast<uint32_t>(x));
      std::sort(out.begin(), out.end());
      return out;
    };
    const std::vector<float> original = DATA;
    seed_one_one();
    shuffle(DATA, s.datarows, s.n);
    EXPECT_EQ(bits(DATA), bits(original));
    EXPECT_EQ(random_state(), state_after(int32_t(cells)));
    if (cells >= 240) {
      // Values cross both data rows and markers.
      size_t other_row = 0, other_marker = 0;
      for (size_t c = 0; c < cells; ++c) {
        if (!(DATA[c] >= 5.0f)) continue;     // a value whose origin is not unique
        const size_t from = size_t(DATA[c]);  // the storage place it came from
        other_row += from % size_t(s.datarows) != c % size_t(s.datarows);
        other_marker += from / size_t(s.datarows) != c / size_t(s.datarows);
      }
      EXPECT_GT(other_row, cells / 2);
      EXPECT_GT(other_marker, cells / 2);
    }
  }
}

TEST(shuffle_test, sorts_twenty_one_and_twenty_two_pairs) {
  for (int32_t count : {2, 3, 21, 22, 23, 43}) {
    SCOPED_TRACE(count);
    std::vector<double> keys;
    for (int32_t p = count; p >= 1; --p) keys.push_back(p * 0.5);
    sort_and_check('I', pairs_of(keys));
    std::reverse(keys.begin(), keys.end());
    sort_and_check('D', pairs_of(keys));
  }
}

TEST(shuffle_test, equal_keys_insertion_keeps_partition_exchanges) {
  // Up to 21 pairs the insertion sort swaps only on a strict difference, so
  // equal keys keep their order. 22 equal keys are partitioned first: the
  // scans stop at every pair and swap from both ends inwards, which reverses
  // the range; the two halves of 11 pairs are then left as they are.
  for (char ID : {'I', 'D'}) {
    SCOPED_TRACE(ID);
    std::vector<double> D = pairs_of(std::vector<double>(21, 0.75));
    int32_t info = 99;
    shuffle_index_dlasrt(ID, 21, D, info);
    std::vector<double> expected;
    for (int32_t p = 1; p <= 21; ++p) expected.push_back(p);
    EXPECT_EQ(payloads(D), expected);

    D = pairs_of(std::vector<double>(22, 0.75));
    shuffle_index_dlasrt(ID, 22, D, info);
    expected.clear();
    for (int32_t p = 22; p >= 1; --p) expected.push_back(p);
    EXPECT_EQ(payloads(D), expected);
  }
}

TEST(shuffle_test, equal_keys_around_a_median_pivot) {
  // 22 pairs, so the first range is partitioned; the median of the keys of
  // pairs 1, 22 and 11 is the pivot. Traced by hand through the partition,
  // the order of the stacked parts and the insertion sorts, which decide
  // where pairs with equal keys end up.
  struct traced {
    const char* what;
    double first, middle, last, others;
    char ID;
    std::vector<double> order;
  };
  const traced CASES[] = {
      {"1, 0, 1 among 1: pivot the last key", 1, 0, 1, 1, 'I', {11, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                                                12, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1}},
      {"1, 0, 1 among 1, decreasing", 1, 0, 1, 1, 'D', {22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                                        10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  11}},
      {"3, 1, 2 among 2: pivot the last key", 3, 1, 2, 2, 'I', {11, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                                                12, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1}},
      {"2, 0, 3 among 1: pivot the first key", 2, 0, 3, 1, 'I', {11, 21, 2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                                 12, 13, 14, 15, 16, 17, 18, 19, 20, 1, 22}},
      {"0, 1, 2 among 3: pivot the middle key", 0, 1, 2, 3, 'I', {1, 11, 22, 3,  4,  5,  6,  7,  8,  9,  10,
                                                                  2, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
  };
  for (const traced& c : CASES) {
    SCOPED_TRACE(c.what);
    std::vector<double> keys(22, c.others);
    keys[0] = c.first;
    keys[10] = c.middle;
    keys[21] = c.last;
    std::vector<double> D = pairs_of(keys);
    int32_t info = 99;
    shuffle_index_dlasrt(c.ID, 22, D, info);
    EXPECT_EQ(payloads(D), c.order);
  }
}

TEST(shuffle_test, direction_letters) {
  const std::vector<double> keys{0.3, 0.9, 0.1, 0.5, 0.7};
  struct direction {
    char ID;
    std::vector<double> order;
  };
  const direction CASES[] = {
      {'I', {3, 1, 4, 5, 2}}, {'i', {3, 1, 4, 5, 2}}, {'D', {2, 5, 4, 1, 3}}, {'d', {2, 5, 4, 1, 3}}};
  for (const direction& c : CASES) {
    SCOPED_TRACE(c.ID);
    std::vector<double> D = pairs_of(keys);
    int32_t info = 99;
    shuffle_index_dlasrt(c.ID, 5, D, info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(payloads(D), c.order);
  }
}

TEST(shuffle_test, larger_inputs_sorted_with_the_same_pairs) {
  const uint32_t seed = 20240615;
  SCOPED_TRACE(testing::Message() << "mt19937 seed " << seed);
  std::mt19937 engine(seed);
  std::uniform_real_distribution<double> any(0.0, 1.0);
  std::uniform_int_distribution<int32_t> few(0, 9);
  for (int32_t count : {0, 1, 100, 1000, 4097, 100000}) {
    SCOPED_TRACE(count);
    const size_t size = static_cast<size_t>(count);
    std::vector<double> random_keys(size), repeated(size), ascending(size), organ_pipe(size), constant(size, 2.0);
    for (int32_t p = 0; p < count; ++p) {
      random_keys[size_t(p)] = any(engine);
      repeated[size_t(p)] = few(engine);
      ascending[size_t(p)] = p;
      organ_pipe[size_t(p)] = std::min(p, count - p);
    }
    for (const std::vector<double>* keys : {&random_keys, &repeated, &ascending, &organ_pipe, &constant}) {
      sort_and_check('I', pairs_of(*keys));
      sort_and_check('d', pairs_of(*keys));
    }
  }
}

TEST(shuffle_test, nan_keys_stay_in_their_pairs) {
  // Comparisons with a NaN are false: the sort must still stay inside the
  // range and keep every pair whole.
  std::vector<double> keys;
  for (int32_t p = 0; p < 500; ++p) keys.push_back(p % 7 == 0 ? std::nan("") : double((p * 37) % 101));
  std::vector<double> D = pairs_of(keys);
  const auto before = pair_bits(D);
  int32_t info = 99;
  shuffle_index_dlasrt('I', 500, D, info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(pair_bits(D), before);
}

// Sends the standard output of a death test's child to `path`.
void redirect_stdout(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(99);
  close(fd);
}

TEST(shuffle_test, illegal_arguments_end_the_job_with_lapack_report) {
  temp_dir dir;
  struct bad_call {
    char ID;
    int32_t pair_count;
    const char* line;
  };
  const bad_call CASES[] = {
      {'X', 3, " ** On entry to DLASRT parameter number  1 had an illegal value\n"},
      {'X', -1, " ** On entry to DLASRT parameter number  1 had an illegal value\n"},  // ID first
      {' ', 0, " ** On entry to DLASRT parameter number  1 had an illegal value\n"},
      {'I', -1, " ** On entry to DLASRT parameter number  2 had an illegal value\n"},
      {'d', -2147483647 - 1, " ** On entry to DLASRT parameter number  2 had an illegal value\n"},
  };
  for (const bad_call& c : CASES) {
    SCOPED_TRACE(testing::Message() << "'" << c.ID << "' " << c.pair_count);
    const std::string out = dir.file("stdout");
    std::vector<double> D(4, 0.5);
    // The installed LAPACK's xerbla stops with exit status 0.
    EXPECT_EXIT(
        {
          redirect_stdout(out);
          int32_t info = 0;
          shuffle_index_dlasrt(c.ID, c.pair_count, D, info);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(out), c.line);
  }
}

TEST(shuffle_test, cell_counts_that_describe_no_matrix_end_the_job) {
  temp_dir dir;
  struct size_case {
    int32_t datarows, n;
  };
  // A negative count; two negative counts (a positive product); products
  // beyond the 32-bit range, wrapping to a negative and to a small positive
  // number.
  const size_case CASES[] = {{-1, 2}, {-2, -3}, {65536, 32768}, {65536, 65537}};
  for (const size_case& s : CASES) {
    SCOPED_TRACE(testing::Message() << s.datarows << " x " << s.n);
    const std::string out = dir.file("stdout");
    std::vector<float> DATA(8, 1.0f);
    EXPECT_EXIT(
        {
          redirect_stdout(out);
          shuffle(DATA, s.datarows, s.n);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(out), " ** On entry to DLASRT parameter number  2 had an illegal value\n");
  }
}

TEST(shuffle_test, data_shorter_than_its_counts_is_a_runtime_error) {
  std::vector<float> DATA(5, 1.0f);
  EXPECT_EXIT(shuffle(DATA, 2, 3), testing::ExitedWithCode(2), "DATA");
  std::vector<double> D(5, 1.0);
  int32_t info = 0;
  EXPECT_EXIT(shuffle_index_dlasrt('I', 3, D, info), testing::ExitedWithCode(2), "D holds fewer");
}

// ---------------------------------------------------------------------------
// The fast shuffle against the straightforward one it is held to.

// Keys of many shapes, as 32-bit integers: the packed sort must leave the
// pairs exactly where shuffle_index_dlasrt leaves the same keys as doubles,
// equal keys included.
TEST(shuffle_test, packed_sort_matches_the_pair_sort) {
  const uint32_t seed = 977;
  SCOPED_TRACE(testing::Message() << "mt19937 seed " << seed);
  std::mt19937 engine(seed);
  struct shape {
    const char* name;
    uint32_t (*key)(std::mt19937& engine, int32_t p, int32_t count);
  };
  const shape SHAPES[] = {
      {"random", [](std::mt19937& e, int32_t, int32_t) { return uint32_t(e() >> 1); }},
      {"full 32-bit range", [](std::mt19937& e, int32_t, int32_t) { return uint32_t(e()); }},
      {"two values", [](std::mt19937& e, int32_t, int32_t) { return uint32_t(e() % 2); }},
      {"three values", [](std::mt19937& e, int32_t, int32_t) { return uint32_t(e() % 3) * 1000u; }},
      {"ten values", [](std::mt19937& e, int32_t, int32_t) { return uint32_t(e() % 10); }},
      {"constant", [](std::mt19937&, int32_t, int32_t) { return 42u; }},
      {"ascending", [](std::mt19937&, int32_t p, int32_t) { return uint32_t(p); }},
      {"descending", [](std::mt19937&, int32_t p, int32_t count) { return uint32_t(count - p); }},
      {"organ pipe", [](std::mt19937&, int32_t p, int32_t count) { return uint32_t(std::min(p, count - p)); }},
      {"sawtooth", [](std::mt19937&, int32_t p, int32_t) { return uint32_t(p % 37); }},
      {"ascending pairs of equal keys", [](std::mt19937&, int32_t p, int32_t) { return uint32_t(p / 2); }},
      {"one outlier among equal keys",
       [](std::mt19937&, int32_t p, int32_t count) { return p == count / 3 ? 0u : 0xFFFFFFFFu; }},
      {"mostly equal, some random",
       [](std::mt19937& e, int32_t, int32_t) { return e() % 8 == 0 ? uint32_t(e()) : 12345u; }},
  };
  const int32_t COUNTS[] = {0, 1, 2, 3, 20, 21, 22, 23, 43, 63, 64, 65, 66, 127, 128, 129, 130, 200, 1000, 4097, 70001};
  for (const shape& s : SHAPES) {
    for (int32_t count : COUNTS) {
      for (int32_t round = 0; round < (count < 1000 ? 20 : 2); ++round) {
        SCOPED_TRACE(testing::Message() << s.name << ", " << count << " pairs, round " << round);
        std::vector<uint64_t> packed;
        std::vector<double> D;
        for (int32_t p = 0; p < count; ++p) {
          const uint32_t key = s.key(engine, p, count);
          packed.push_back((uint64_t(key) << 32) | uint32_t(p));
          D.push_back(double(key));
          D.push_back(double(p));
        }
        int32_t info = 99;
        shuffle_index_dlasrt('I', count, D, info);
        shuffle_index_sort_packed(packed);
        std::vector<double> packed_payloads;
        for (uint64_t pair : packed) packed_payloads.push_back(double(uint32_t(pair)));
        ASSERT_EQ(packed_payloads, payloads(D));
      }
    }
  }
}

// The block-reserved shuffle, with and without a kept scratch and as a
// copy, against the reference on the same seed: the same cells, bit for
// bit, and the same state of the generator afterwards. The large matrix
// draws equal keys (some 20 pairs of them among 600,000 cells), whose order
// the sort decides.
TEST(shuffle_test, block_shuffle_matches_the_reference) {
  struct size_case {
    int32_t datarows, n, seed;
  };
  const size_case CASES[] = {{1, 1, 1},  {2, 2, 1},    {1, 9, 3},    {9, 1, 4},      {3, 7, 5},      {21, 1, 6},
                             {11, 2, 7}, {2, 11, 8},   {40, 6, 9},   {100, 16, 10},  {2000, 16, 11}, {-0, 5, 12},
                             {5, 0, 13}, {777, 3, 14}, {64, 64, 15}, {150000, 4, 16}};
  shuffle_scratch kept;
  for (const size_case& c : CASES) {
    SCOPED_TRACE(testing::Message() << c.datarows << " x " << c.n << ", seed " << c.seed);
    const size_t cells = size_t(c.datarows) * size_t(c.n);
    std::vector<float> original(cells);
    for (size_t i = 0; i < cells; ++i) original[i] = float(i) * 0.5f - 3.0f;

    std::vector<float> reference = original;
    seed_generator(c.seed);
    shuffle_reference(reference, c.datarows, c.n);
    const uint64_t state = random_state();

    std::vector<float> plain = original, with_scratch = original, copied(cells, -1.0f);
    seed_generator(c.seed);
    shuffle(plain, c.datarows, c.n);
    EXPECT_EQ(random_state(), state);
    seed_generator(c.seed);
    shuffle(with_scratch, c.datarows, c.n, kept);
    EXPECT_EQ(random_state(), state);
    seed_generator(c.seed);
    shuffle_copy(original, copied, c.datarows, c.n, kept);
    EXPECT_EQ(random_state(), state);
    ASSERT_EQ(plain, reference);
    ASSERT_EQ(with_scratch, reference);
    ASSERT_EQ(copied, reference);
  }
}

}  // namespace
