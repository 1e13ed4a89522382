// Unit tests for runtime/random.cpp
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/support/test_random.h"

namespace {

// Taken before main, before any test can seed or draw.
const uint64_t STATE_AT_START = random_state();

TEST(random_test, first_draws_after_seeding_one_one) {
  seed_generator(1, 1);
  EXPECT_EQ(random_state(), generator_state(1, 1));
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
    EXPECT_EQ(random_state(), generator_state(s.s1, s.s2));
  }
}

TEST(random_test, state_before_any_seeding) {
  EXPECT_EQ(STATE_AT_START, generator_state(2147483562, 2147483398));
  // Seeding with (0, 0) gives that same state back.
  seed_generator(0, 0);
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
    seed_generator(m.w1, m.w2);
    EXPECT_EQ(random_state(), generator_state(m.s1, m.s2));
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
    seed_generator(e.w1, e.w2);
    double u;
    random_number(u);
    EXPECT_EQ(u, e.value);
    EXPECT_EQ(uint32_t(random_state() >> 32), 1000u);
  }
}

TEST(random_test, values_strictly_inside_unit_interval) {
  seed_generator(-1, -1);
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

  seed_generator(1, 1);
  std::vector<double> sequential(THREADS * PER_THREAD);
  for (double& u : sequential) random_number(u);
  const uint64_t final_state = random_state();

  seed_generator(1, 1);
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

// ---------------------------------------------------------------------------
// Blocks: jumps of many steps at once.

// States to start from: the seeded (1, 1), the state before any seeding
// (both fields at their largest), fields next to the moduli and ordinary ones.
const uint64_t JUMP_STARTS[] = {
    generator_state(1, 1),          generator_state(2147483562, 2147483398), generator_state(2147483562, 1),
    generator_state(1, 2147483398), generator_state(123456789, 987654321),   generator_state(40014, 40692),
};

TEST(random_test, jump_equals_single_steps) {
  // Every count up to 2,000, then counts around powers of two (where the
  // square-and-multiply takes another bit) up to 3,000,000.
  std::vector<uint64_t> counts;
  for (uint64_t b = 0; b <= 2000; ++b) counts.push_back(b);
  for (uint64_t p = 4096; p <= (uint64_t(1) << 21); p *= 2) {
    for (uint64_t b : {p - 1, p, p + 1}) counts.push_back(b);
  }
  counts.push_back(1000003);
  counts.push_back(3000000);
  std::sort(counts.begin(), counts.end());
  for (uint64_t start : JUMP_STARTS) {
    SCOPED_TRACE(testing::Message() << "from state " << start);
    set_generator_state(start);
    ASSERT_EQ(random_state(), start);
    uint64_t stepped = start;
    uint64_t done = 0;
    for (uint64_t count : counts) {
      for (; done < count; ++done) {
        double u;
        random_number(u);
      }
      stepped = random_state();
      ASSERT_EQ(random_jump(start, count), stepped) << count << " steps";
    }
  }
}

TEST(random_test, jumps_past_the_components_periods) {
  // m - 1 steps bring a component back to its state (the multiplier is a
  // unit modulo the prime m); counts far beyond 2^32 and up to 2^64 - 1
  // compose like the steps they stand for.
  constexpr uint64_t PERIOD1 = 2147483562, PERIOD2 = 2147483398;
  auto s1 = [](uint64_t state) { return uint32_t(state); };
  auto s2 = [](uint64_t state) { return uint32_t(state >> 32); };
  const uint64_t LARGE[] = {PERIOD1 - 1,       PERIOD1,           PERIOD1 + 1,
                            PERIOD2,           uint64_t(1) << 32, (uint64_t(1) << 32) + 5,
                            PERIOD1 * PERIOD2, uint64_t(1) << 63, ~uint64_t(0) - 7};
  for (uint64_t start : JUMP_STARTS) {
    SCOPED_TRACE(testing::Message() << "from state " << start);
    EXPECT_EQ(s1(random_jump(start, PERIOD1)), s1(start));
    EXPECT_EQ(s2(random_jump(start, PERIOD2)), s2(start));
    EXPECT_EQ(random_jump(start, PERIOD1 * PERIOD2), start);
    for (uint64_t b : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(777)}) {
      EXPECT_EQ(s1(random_jump(start, PERIOD1 + b)), s1(random_jump(start, b)));
      EXPECT_EQ(s2(random_jump(start, PERIOD2 * 3 + b)), s2(random_jump(start, b)));
    }
    for (uint64_t a : LARGE) {
      for (uint64_t b : {uint64_t(1), uint64_t(7), uint64_t(1) << 40}) {
        if (a > ~uint64_t(0) - b) continue;
        SCOPED_TRACE(testing::Message() << a << " + " << b << " steps");
        EXPECT_EQ(random_jump(random_jump(start, a), b), random_jump(start, a + b));
      }
      const uint64_t reached = random_jump(start, a);
      EXPECT_TRUE(s1(reached) >= 1 && s1(reached) <= PERIOD1 && s2(reached) >= 1 && s2(reached) <= PERIOD2);
    }
  }
}

TEST(random_test, reserved_block_equals_single_draws) {
  const std::array<int32_t, 2> SEEDS[] = {{1, 1}, {0, 0}, {-1, -1}, {2147483562, 5}};
  for (const auto& seed : SEEDS) {
    for (int64_t count : {0, 1, 2, 3, 5, 21, 22, 1000, 65537}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed[0] << ", " << seed[1] << ", " << count << " values");
      std::vector<double> single(static_cast<size_t>(count), 0.0);
      random_seed(seed);
      for (double& u : single) random_number(u);
      const uint64_t after_single = random_state();

      // By values, by combined integers, by jumps to each step, and filled at once.
      random_seed(seed);
      uint64_t state = random_reserve(count);
      EXPECT_EQ(random_state(), after_single);
      uint64_t same_state = state;
      const uint64_t block_start = state;
      std::vector<double> block(size_t(count), -1.0), integers(size_t(count), -1.0), by_jumps(size_t(count), -1.0);
      for (int64_t i = 0; i < count; ++i) {
        block[size_t(i)] = random_next(state);
        integers[size_t(i)] = random_value_of(random_next_integer(same_state));
        by_jumps[size_t(i)] = random_value_at(random_jump(block_start, uint64_t(i) + 1));
      }
      EXPECT_EQ(state, after_single);
      EXPECT_EQ(same_state, after_single);
      EXPECT_EQ(block, single);
      EXPECT_EQ(integers, single);
      EXPECT_EQ(by_jumps, single);

      random_seed(seed);
      std::vector<double> filled(size_t(count), -1.0);
      random_number_block(filled);
      EXPECT_EQ(filled, single);
      EXPECT_EQ(random_state(), after_single);
    }
  }
}

TEST(random_test, combined_integers_order_values_as_the_values_do) {
  // The shuffle sorts by the combined integer instead of the value: the
  // value must be strictly increasing in it, at the ends and in between.
  std::vector<int32_t> zs{1, 2, 3, 1000, 2147483561, 2147483562};
  for (int32_t z = 1001; z < 2147483562 - 99991; z += 99991) zs.push_back(z);
  std::sort(zs.begin(), zs.end());
  for (size_t i = 1; i < zs.size(); ++i) EXPECT_LT(random_value_of(zs[i - 1]), random_value_of(zs[i])) << zs[i];
  EXPECT_EQ(random_value_of(1), 4.65661305739176e-10);
  EXPECT_EQ(random_value_of(2147483562), 0.9999999995343367);
}

TEST(random_test, hook_sees_every_operation_on_the_state) {
  seed_generator(1, 1);
  std::vector<draw_recorder::operation> seen;
  {
    draw_recorder recorder;
    double u;
    random_number(u);  // 1 step
    std::array<double, 5> five;
    random_number(five);  // 2, 2, 1 steps
    std::array<double, 4> block;
    random_number_block(block);                  // 4 steps
    static_cast<void>(random_reserve(0));        // nothing
    static_cast<void>(random_reserve(1000000));  // 1,000,000 steps
    seen = recorder.operations();
  }
  std::vector<int64_t> steps;
  for (const auto& op : seen) steps.push_back(op.steps);
  EXPECT_EQ(steps, (std::vector<int64_t>{1, 2, 2, 1, 4, 1000000}));
  expect_operations_tile_the_sequence(seen, generator_state(1, 1), 1000010);
}

// Threads reserving blocks of many sizes at the same time, mixed with single
// and two-value draws, take exactly the values of the sequential stream:
// each value once, each block a run of consecutive values.
TEST(random_test, concurrent_blocks_lose_no_step) {
  constexpr int32_t THREADS = 8;
  constexpr int32_t ROUNDS = 300;
  // Sizes of the blocks of one round; 0 reserves nothing.
  static constexpr std::array<int64_t, 6> SIZES{5, 1, 0, 64, 2, 333};
  constexpr int64_t PER_ROUND = 5 + 1 + 0 + 64 + 2 + 333 + 3;  // + one single and one two-value draw
  const int64_t total = int64_t(THREADS) * ROUNDS * PER_ROUND;

  seed_generator(7, 11);
  const uint64_t start = random_state();
  std::vector<double> sequential(static_cast<size_t>(total));
  for (double& u : sequential) random_number(u);
  const uint64_t final_state = random_state();

  set_generator_state(start);
  draw_recorder recorder;
  std::vector<std::vector<std::vector<double>>> blocks(THREADS);
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < THREADS; ++t) {
    workers.emplace_back([&mine = blocks[size_t(t)], t] {
      for (int32_t round = 0; round < ROUNDS; ++round) {
        for (size_t b = 0; b < SIZES.size(); ++b) {
          const int64_t size = SIZES[(b + size_t(t)) % SIZES.size()];
          std::vector<double> values(static_cast<size_t>(size));
          if (size == 2) {
            random_number(std::span<double>(values));  // a two-value draw
          } else {
            uint64_t state = random_reserve(size);
            for (double& u : values) u = random_next(state);
          }
          mine.push_back(std::move(values));
        }
        std::vector<double> one(1);
        random_number(one[0]);
        mine.push_back(std::move(one));
        std::vector<double> pair(2);
        random_number_block(pair);
        mine.push_back(std::move(pair));
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(random_state(), final_state);
  expect_operations_tile_the_sequence(recorder.operations(), start, total);

  std::unordered_multimap<double, size_t> position;
  for (size_t i = 0; i < sequential.size(); ++i) position.emplace(sequential[i], i);
  std::vector<double> all;
  for (const auto& mine : blocks) {
    for (const auto& values : mine) {
      if (values.size() >= 2) {
        // A run of the stream: some place where the whole block follows.
        auto [first, last] = position.equal_range(values[0]);
        ASSERT_TRUE(std::any_of(first, last, [&](const auto& entry) {
          return entry.second + values.size() <= sequential.size() &&
                 std::equal(values.begin(), values.end(), sequential.begin() + int64_t(entry.second));
        }));
      }
      all.insert(all.end(), values.begin(), values.end());
    }
  }
  std::sort(all.begin(), all.end());
  std::sort(sequential.begin(), sequential.end());
  EXPECT_EQ(all, sequential);
}

}  // namespace
