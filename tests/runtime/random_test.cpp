// Unit tests for runtime/random.cpp
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

uint64_t pack(uint32_t s1, uint32_t s2) { return uint64_t(s1) | (uint64_t(s2) << 32); }

void seed_with(int32_t w1, int32_t w2) {
  const std::array<int32_t, 2> seed{w1, w2};
  random_seed(seed);
}

// Taken before main, before any test can seed or draw.
const uint64_t STATE_AT_START = random_state();

TEST(random_test, first_draws_after_seeding_one_one) {
  seed_with(1, 1);
  EXPECT_EQ(random_state(), pack(1, 1));
  struct step {
    double value;
    uint32_t s1, s2;
  };
  // The first value shows the correction of a difference at or below zero.
  const step STEPS[] = {
      {0.9999996838159714, 40014, 40692},           {0.9745196331451482, 1601120196, 1655838864},
      {0.647483914641724, 1346387765, 2103410263},  {0.3330855943785394, 439883729, 1872071452},
      {0.036944544008134905, 732249858, 652912057},
  };
  for (const step& s : STEPS) {
    SCOPED_TRACE(s.value);
    double u = -1.0;
    random_number(u);
    EXPECT_EQ(u, s.value);
    EXPECT_EQ(random_state(), pack(s.s1, s.s2));
  }
}

TEST(random_test, state_before_any_seeding) {
  EXPECT_EQ(STATE_AT_START, pack(2147483562, 2147483398));
  // Seeding with (0, 0) gives that same state back.
  seed_with(0, 0);
  EXPECT_EQ(random_state(), STATE_AT_START);
  double u;
  random_number(u);
  EXPECT_EQ(u, 3.920868194323862e-07);
}

TEST(random_test, seed_word_mapping) {
  struct mapping {
    int32_t w1, w2;
    uint32_t s1, s2;
  };
  const mapping CASES[] = {
      {0, 0, 2147483562, 2147483398},
      {1, 1, 1, 1},
      {2147483398, 2147483398, 2147483398, 2147483398},
      {2147483399, 2147483399, 2147483399, 1},
      {2147483562, 2147483562, 2147483562, 164},
      {2147483563, 2147483399, 1, 1},
      {2147483646, 2147483646, 84, 248},
      {2147483647, 2147483647, 85, 249},
      {int32_t(0x80000000u), int32_t(0x80000000u), 86, 250},  // 2147483648
      {int32_t(4294967124u), int32_t(4294967296u - 500u), 2147483562, 2147483398},
      {int32_t(4294967125u), int32_t(4294967297u - 500u), 1, 1},  // wrap by 172, 500
      {-1, -1, 171, 499},
  };
  for (const mapping& m : CASES) {
    SCOPED_TRACE(testing::Message() << "seed words " << m.w1 << ", " << m.w2);
    seed_with(m.w1, m.w2);
    EXPECT_EQ(random_state(), pack(m.s1, m.s2));
  }
  int32_t size = 0;
  random_seed_size(size);
  EXPECT_EQ(size, 2);
}

TEST(random_test, multi_value_draw_equals_single_draws) {
  // Seeds picked so that both the correction of the difference and
  // states near the moduli take part.
  const std::array<int32_t, 2> SEEDS[] = {{1, 1}, {0, 0}, {-1, -1}, {123456789, 987654321}, {2147483562, 5}};
  for (const auto& seed : SEEDS) {
    SCOPED_TRACE(testing::Message() << "seed " << seed[0] << ", " << seed[1]);
    for (size_t count : {size_t(1), size_t(2), size_t(5), size_t(8)}) {
      SCOPED_TRACE(count);
      random_seed(seed);
      std::vector<double> single(count);
      for (double& u : single) random_number(u);
      const uint64_t after_single = random_state();

      random_seed(seed);
      std::vector<double> together(count, -1.0);
      random_number(std::span<double>(together));
      EXPECT_EQ(together, single);
      EXPECT_EQ(random_state(), after_single);
    }
  }
}

TEST(random_test, extreme_values) {
  // Seeds whose next step gives both components the residue 1000: the
  // difference 0 is corrected to the largest combination; and a step that
  // leaves a difference of 1, the smallest.
  struct extreme {
    int32_t w1, w2;
    double value;
  };
  const extreme CASES[] = {
      {1150326453, 1699959089, 0.9999999995343367},
      {1084904789, 1699959089, 4.65661305739176e-10},
  };
  for (const extreme& e : CASES) {
    SCOPED_TRACE(e.value);
    seed_with(e.w1, e.w2);
    double u;
    random_number(u);
    EXPECT_EQ(u, e.value);
    EXPECT_EQ(uint32_t(random_state() >> 32), 1000u);
  }
}

TEST(random_test, values_strictly_inside_unit_interval) {
  seed_with(-1, -1);
  for (int32_t i = 0; i < 200000; ++i) {
    double u;
    random_number(u);
    ASSERT_GE(u, 4.65661305739176e-10);
    ASSERT_LE(u, 0.9999999995343367);
    ASSERT_NE(u, 0.5);
  }
}

// Threads drawing at the same time, by single and two-value draws, take
// exactly the values of the sequential stream: none twice, none lost.
TEST(random_test, concurrent_draws_lose_no_step) {
  constexpr int32_t THREADS = 8;
  constexpr int32_t ROUNDS = 20000;  // each round: one single and one two-value draw
  constexpr size_t PER_THREAD = 3 * ROUNDS;

  seed_with(1, 1);
  std::vector<double> sequential(THREADS * PER_THREAD);
  for (double& u : sequential) random_number(u);
  const uint64_t final_state = random_state();

  seed_with(1, 1);
  std::vector<std::vector<double>> drawn(THREADS, std::vector<double>(PER_THREAD));
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < THREADS; ++t) {
    workers.emplace_back([&values = drawn[size_t(t)]] {
      for (size_t i = 0; i < PER_THREAD; i += 3) {
        random_number(values[i]);
        random_number(std::span<double>(values).subspan(i + 1, 2));
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(random_state(), final_state);

  // The two values of one two-value draw follow each other in the stream
  // (a value may occur more than once in it).
  std::unordered_multimap<double, size_t> position;
  for (size_t i = 0; i < sequential.size(); ++i) position.emplace(sequential[i], i);
  std::vector<double> all;
  for (const auto& values : drawn) {
    for (size_t i = 0; i < PER_THREAD; i += 3) {
      auto [first, last] = position.equal_range(values[i + 1]);
      ASSERT_TRUE(std::any_of(first, last, [&](const auto& entry) {
        return entry.second + 1 < sequential.size() && sequential[entry.second + 1] == values[i + 2];
      }));
    }
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  std::sort(sequential.begin(), sequential.end());
  EXPECT_EQ(all, sequential);
}

}  // namespace
