// Unit tests for src/resampling_loop.cpp
#include "src/resampling_loop.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/bootstrap.h"
#include "common/constants.h"
#include "common/pearsoncorrelation.h"
#include "common/perm_tj.h"
#include "common/shuffle.h"
#include "runtime/fp_mode.h"
#include "runtime/random.h"
#include "runtime/thread_stack.h"
#include "tests/support/stack_use.h"
#include "tests/support/test_random.h"

namespace {

void use_threads(int32_t threads) {
  // Without dynamic adjustment the region gets exactly the threads asked for.
  omp_set_dynamic(0);
  omp_set_num_threads(threads);
}

// The generator's state after seeding with (word, word) and `draws` single draws.
uint64_t state_after(int32_t word, int64_t draws) { return ::state_after(word, word, draws); }

class resampling_loop_test : public testing::Test {
 protected:
  // The reference computations run on the main thread, in the job's mode.
  void SetUp() override { set_fp_mode(); }
};

// ---------------------------------------------------------------------------
// The division of the resamplings over the threads.

struct division_case {
  int32_t nsample;
  int32_t threads;
  std::vector<std::vector<int32_t>> blocks;  // isamples of thread 0, 1, ... in the order run
};

TEST_F(resampling_loop_test, static_division_over_the_threads) {
  const division_case cases[] = {
      {10, 4, {{1, 2, 3}, {4, 5, 6}, {7, 8}, {9, 10}}},
      {3, 4, {{1}, {2}, {3}, {}}},
      {7, 3, {{1, 2, 3}, {4, 5}, {6, 7}}},
      {8, 8, {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}},
      {1, 8, {{1}, {}, {}, {}, {}, {}, {}, {}}},
      {5, 1, {{1, 2, 3, 4, 5}}},
      {0, 4, {{}, {}, {}, {}}},
      {-3, 4, {{}, {}, {}, {}}},
      {std::numeric_limits<int32_t>::min(), 2, {{}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nsample) + " resamplings on " + std::to_string(c.threads) + " threads");
    use_threads(c.threads);
    // The team started ahead of the job is the loop's team.
    EXPECT_EQ(start_thread_team(c.nsample), std::max(0, std::min(c.threads, c.nsample)));
    std::vector<std::vector<int32_t>> blocks(size_t(c.threads)), counts(size_t(c.threads));
    std::atomic<int32_t> team{0};
    // The state counts the resamplings its thread has run: it must start at
    // zero in every thread and carry over from one resampling to the next.
    for_each_resampling<int32_t>(c.nsample, [&](int32_t& done, int32_t isample) {
      const int32_t t = omp_get_thread_num();
      team = omp_get_num_threads();
      blocks[size_t(t)].push_back(isample);
      counts[size_t(t)].push_back(++done);
    });
    // Never more threads than resamplings, and none without a resampling.
    EXPECT_EQ(team.load(), std::max(0, std::min(c.threads, c.nsample)));
    EXPECT_EQ(blocks, c.blocks);
    for (size_t t = 0; t < counts.size(); ++t) {
      std::vector<int32_t> expected(c.blocks[t].size());
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = int32_t(i + 1);
      EXPECT_EQ(counts[t], expected) << "thread " << t;
    }
  }
}

TEST_F(resampling_loop_test, every_thread_runs_in_the_jobs_floating_point_mode) {
  constexpr unsigned MODE_BITS = (1u << 15) | (1u << 6);  // flush-to-zero, denormals-are-zero
  constexpr unsigned FLAG_BITS = 0x3f;                    // sticky exception flags
  constexpr unsigned JOB_CONTROL = 0x1f80u | MODE_BITS;   // all exceptions masked, round to nearest
  constexpr int32_t threads = 4, nsample = 8;
  use_threads(threads);
  // Switch the mode off in every thread of the pool first, and on the main
  // thread, so that no thread still has it from an earlier region.
#pragma omp parallel
  _mm_setcsr(_mm_getcsr() & ~MODE_BITS);
  ASSERT_FALSE(fp_mode_is_set());

  std::vector<int32_t> in_mode(nsample + 1, -1);
  std::vector<unsigned> control(nsample + 1, 0);
  std::vector<float> tiny_product(nsample + 1, -1.0f), subnormal_operand(nsample + 1, -1.0f);
  for_each_resampling<char>(nsample, [&](char&, int32_t isample) {
    in_mode[size_t(isample)] = fp_mode_is_set();
    control[size_t(isample)] = _mm_getcsr() & ~FLAG_BITS;
    // 1e-20 * 1e-20 is subnormal: flushed to zero. The smallest subnormal
    // times 1e30 would be 1.4e-15: zero when the operand counts as zero.
    volatile float a = 1e-20f, smallest = std::bit_cast<float>(1u), big = 1e30f;
    tiny_product[size_t(isample)] = a * a;
    subnormal_operand[size_t(isample)] = smallest * big;
  });
  for (int32_t isample = 1; isample <= nsample; ++isample) {
    SCOPED_TRACE(isample);
    EXPECT_EQ(in_mode[size_t(isample)], 1);
    EXPECT_EQ(control[size_t(isample)], JOB_CONTROL);
    EXPECT_EQ(tiny_product[size_t(isample)], 0.0f);
    EXPECT_EQ(subnormal_operand[size_t(isample)], 0.0f);
  }
}

// ---------------------------------------------------------------------------
// The calculation.

struct job {
  int32_t nsample, n, k;
  char method;
  int32_t datarows;
  std::vector<float> RAWDATA;
  int32_t ntest() const { return n - k; }
};

struct results {
  std::vector<float> SSQ_G_DATA;
  std::vector<int32_t> ORDER_DATA;
};

size_t extent(int64_t count) { return size_t(std::max<int64_t>(count, 0)); }

results filled(const job& j, float ssq_fill, int32_t order_fill) {
  return {std::vector<float>(extent(j.nsample), ssq_fill),
          std::vector<int32_t>(extent(int64_t(j.nsample) * j.ntest()), order_fill)};
}

// Marker values of no pattern from a fixed sequence of the test's own, so
// that no covariance comes out exactly zero.
std::vector<float> generic_table(int32_t datarows, int32_t n, uint32_t salt = 7) {
  std::mt19937 gen(salt);
  std::vector<float> RAWDATA(extent(int64_t(datarows) * n));
  for (float& v : RAWDATA) v = float(gen() % 100000) / 1024.0f + 1.0f;
  return RAWDATA;
}

// Markers 1..uniform hold one value throughout. The values are sums-exact
// (a power of two), so the mean is the value itself and the covariance with
// any other marker is exactly zero: each such correlation takes the
// near-zero path and draws.
std::vector<float> table_with_uniform_markers(int32_t datarows, int32_t n, int32_t uniform) {
  std::vector<float> RAWDATA = generic_table(datarows, n);
  for (int32_t j = 0; j < uniform; ++j) std::fill_n(RAWDATA.begin() + int64_t(j) * datarows, datarows, float(4 << j));
  return RAWDATA;
}

results run_loop(const job& j, int32_t threads, float ssq_fill = std::nanf(""), int32_t order_fill = -1) {
  results r = filled(j, ssq_fill, order_fill);
  use_threads(threads);
  resampling_loop(j.nsample, j.n, j.k, j.method, j.datarows, j.RAWDATA, r.SSQ_G_DATA, r.ORDER_DATA);
  return r;
}

// One resampling written out: the data as read, resampled when isample > 1,
// test marker t (outer loop) correlated with reference marker r (inner
// loop), the order search on the result. Layouts are spelled out here rather
// than taken from the index helpers: DATA marker by marker, CORRMATRIX test
// marker fastest, ORDER_DATA resampling index fastest.
void reference_resampling(const job& j, int32_t isample, results& r) {
  const int32_t ntest = j.ntest();
  const size_t rows = extent(j.datarows);
  std::vector<float> DATA = j.RAWDATA;
  if (isample > 1) {
    if (j.method == 'b' || j.method == 'B')
      bootstrap(DATA, j.datarows, j.n, 1);
    else
      shuffle(DATA, j.datarows, j.n);
  }
  std::vector<float> CORRMATRIX(extent(int64_t(ntest) * j.k));
  const std::span<const float> columns(DATA);
  for (int32_t t = 1; t <= ntest; ++t)
    for (int32_t ref = 1; ref <= j.k; ++ref)
      pearsoncorrelation(j.datarows, columns.subspan(size_t(j.k + t - 1) * rows, rows),
                         columns.subspan(size_t(ref - 1) * rows, rows),
                         CORRMATRIX[size_t(ref - 1) * size_t(ntest) + size_t(t - 1)]);
  std::vector<float> SSQ_BEST(extent(j.k));
  std::vector<int32_t> order(extent(ntest));
  for (int32_t t = 1; t <= ntest; ++t) order[size_t(t - 1)] = r.ORDER_DATA[size_t((t - 1) * j.nsample + isample - 1)];
  perm_tj(CORRMATRIX, j.k, ntest, SSQ_BEST, r.SSQ_G_DATA[size_t(isample - 1)], order);
  for (int32_t t = 1; t <= ntest; ++t) r.ORDER_DATA[size_t((t - 1) * j.nsample + isample - 1)] = order[size_t(t - 1)];
}

// The whole job on one thread, resamplings in increasing order.
results reference_job(const job& j, float ssq_fill = std::nanf(""), int32_t order_fill = -1) {
  results r = filled(j, ssq_fill, order_fill);
  for (int32_t isample = 1; isample <= j.nsample; ++isample) reference_resampling(j, isample, r);
  return r;
}

std::vector<int32_t> row(const results& r, int32_t nsample, int32_t ntest, int32_t isample) {
  std::vector<int32_t> out;
  for (int32_t t = 1; t <= ntest; ++t) out.push_back(r.ORDER_DATA[size_t((t - 1) * nsample + isample - 1)]);
  return out;
}

struct data_set {
  const char* name;
  int32_t datarows, n, k;
  std::vector<float> RAWDATA;
};

std::vector<data_set> data_sets() {
  return {
      {"generic values", 24, 7, 2, generic_table(24, 7)},
      // Stays uniform under the bootstrap: its correlations draw in every resampling.
      {"a uniform reference marker", 24, 7, 2, table_with_uniform_markers(24, 7, 1)},
      // Every correlation draws, already for the data as read; the draws go
      // to the cells in the order of the loops.
      {"uniform reference markers only", 24, 7, 2, table_with_uniform_markers(24, 7, 2)},
  };
}

TEST_F(resampling_loop_test, one_thread_follows_the_resamplings_in_order_from_the_seed) {
  for (const data_set& d : data_sets()) {
    for (char method : {'s', 'S', 'b', 'B'}) {
      SCOPED_TRACE(std::string(d.name) + ", method " + method);
      const job j{5, d.n, d.k, method, d.datarows, d.RAWDATA};
      seed_generator(20260101);
      const results expected = reference_job(j);
      const uint64_t state = random_state();

      seed_generator(20260101);
      const results first = run_loop(j, 1);
      EXPECT_EQ(random_state(), state) << "a different number of draws";
      seed_generator(20260101);
      const results second = run_loop(j, 1);

      EXPECT_EQ(first.SSQ_G_DATA, expected.SSQ_G_DATA);
      EXPECT_EQ(first.ORDER_DATA, expected.ORDER_DATA);
      EXPECT_EQ(second.SSQ_G_DATA, first.SSQ_G_DATA);
      EXPECT_EQ(second.ORDER_DATA, first.ORDER_DATA);
      // The resampled copies are not the data as read.
      int32_t like_first = 0;
      for (int32_t isample = 2; isample <= j.nsample; ++isample)
        like_first += first.SSQ_G_DATA[size_t(isample - 1)] == first.SSQ_G_DATA[0];
      EXPECT_LT(like_first, j.nsample - 1);
    }
  }
}

TEST_F(resampling_loop_test, first_resampling_is_the_data_as_read_on_any_thread_count) {
  const data_set d = data_sets()[0];
  for (char method : {'s', 'b'}) {
    for (int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string("method ") + method + ", " + std::to_string(threads) + " threads");
      const job j{9, d.n, d.k, method, d.datarows, d.RAWDATA};
      results expected = filled(j, std::nanf(""), -1);
      reference_resampling(j, 1, expected);
      seed_generator(99);
      const results got = run_loop(j, threads);
      EXPECT_EQ(got.SSQ_G_DATA[0], expected.SSQ_G_DATA[0]);
      EXPECT_EQ(row(got, j.nsample, j.ntest(), 1), row(expected, j.nsample, j.ntest(), 1));
    }
  }
}

TEST_F(resampling_loop_test, eight_threads_fill_every_resampling_at_its_own_index) {
  for (const data_set& d : data_sets()) {
    for (char method : {'s', 'b'}) {
      SCOPED_TRACE(std::string(d.name) + ", method " + method);
      const job j{19, d.n, d.k, method, d.datarows, d.RAWDATA};
      seed_generator(5);
      const results single = run_loop(j, 1);
      const uint64_t single_state = random_state();
      seed_generator(5);
      const results parallel = run_loop(j, 8);

      // The same number of draws, whatever their interleaving.
      EXPECT_EQ(random_state(), single_state);
      // Sentinels: NaN and -1 would survive in a place no resampling wrote.
      std::vector<int32_t> identity(size_t(j.ntest()));
      for (int32_t t = 1; t <= j.ntest(); ++t) identity[size_t(t - 1)] = t;
      for (int32_t isample = 1; isample <= j.nsample; ++isample) {
        SCOPED_TRACE(isample);
        const float ssq = parallel.SSQ_G_DATA[size_t(isample - 1)];
        EXPECT_TRUE(std::isfinite(ssq) && ssq >= 0.0f && ssq < SSQ_START) << ssq;
        std::vector<int32_t> order = row(parallel, j.nsample, j.ntest(), isample);
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, identity) << "not an order of the test markers";
      }
      // Without a draw before its search, resampling 1 cannot depend on the
      // threads; with draws it can.
      if (std::string(d.name) == "generic values") {
        EXPECT_EQ(parallel.SSQ_G_DATA[0], single.SSQ_G_DATA[0]);
        EXPECT_EQ(row(parallel, j.nsample, j.ntest(), 1), row(single, j.nsample, j.ntest(), 1));
      }
    }
  }
}

TEST_F(resampling_loop_test, jobs_without_an_order_to_search) {
  constexpr float ZERO = 0.0f;
  struct edge_case {
    const char* name;
    int32_t n, k, datarows, nsample;
    float ssq;           // every resampling's minimal total SSQ
    bool identity_rows;  // rows become 1..ntest; otherwise they keep their content
  } cases[] = {
      {"no test marker", 3, 3, 6, 4, SSQ_START, false},
      {"one test marker", 4, 3, 6, 4, SSQ_START, false},
      {"more reference markers than markers", 2, 4, 6, 4, SSQ_START, false},
      {"no data rows: every correlation NaN", 5, 2, 0, 4, SSQ_START, false},
      {"no reference marker: every total 0", 4, 0, 6, 4, ZERO, true},
      {"no resampling", 5, 2, 6, 0, ZERO, false},
      {"a negative number of resamplings", 5, 2, 6, -4, ZERO, false},
  };
  constexpr int32_t KEPT = 42;
  for (const auto& c : cases) {
    for (char method : {'s', 'b'}) {
      SCOPED_TRACE(std::string(c.name) + ", method " + method);
      const job j{c.nsample, c.n, c.k, method, c.datarows, generic_table(c.datarows, c.n)};
      seed_generator(3);
      const results got = run_loop(j, 3, std::nanf(""), KEPT);

      // Resamplings 2..nsample still resample, one single draw per cell;
      // nothing else draws.
      const int64_t cells = int64_t(c.datarows) * c.n;
      const uint64_t state = random_state();
      EXPECT_EQ(state, state_after(3, std::max(c.nsample - 1, 0) * cells));

      ASSERT_EQ(got.SSQ_G_DATA.size(), extent(c.nsample));
      ASSERT_EQ(got.ORDER_DATA.size(), extent(int64_t(c.nsample) * (c.n - c.k)));
      for (int32_t isample = 1; isample <= c.nsample; ++isample) {
        SCOPED_TRACE(isample);
        EXPECT_EQ(got.SSQ_G_DATA[size_t(isample - 1)], c.ssq);
        std::vector<int32_t> expected;
        for (int32_t t = 1; t <= c.n - c.k; ++t) expected.push_back(c.identity_rows ? t : KEPT);
        EXPECT_EQ(row(got, c.nsample, c.n - c.k, isample), expected);
      }
    }
  }
}

TEST_F(resampling_loop_test, a_large_table_does_not_live_on_a_threads_stack) {
  // 3 million cells: 12 MB of working matrix and as much bootstrap scratch
  // per thread, more than a thread's stack holds. Resampling 2 runs on the
  // second thread.
  constexpr int32_t datarows = 1500000, n = 2, k = 1, nsample = 2;
  std::vector<float> RAWDATA(size_t(datarows) * n);
  for (size_t c = 0; c < RAWDATA.size(); ++c) RAWDATA[c] = float(c % 1021) + float(c % 7) * 0.5f;
  const job j{nsample, n, k, 'b', datarows, std::move(RAWDATA)};
  seed_generator(11);
  const results got = run_loop(j, 2);
  EXPECT_EQ(got.SSQ_G_DATA, std::vector<float>(2, SSQ_START));
}

// A table of datarows rows whose n markers all follow one signal z: with
// `planted`, test marker t (1..n-k) with weight t / (n-k+1) and the reference
// markers fully, plus noise, so that the data as read has a clear order;
// without it, every marker is z plus the same tiny noise, so that every
// correlation is nearly 1 and the search scores every order.
std::vector<float> signal_table(int32_t datarows, int32_t n, int32_t k, bool planted) {
  std::mt19937 gen(21);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<float> RAWDATA(size_t(datarows) * size_t(n));
  for (int32_t i = 1; i <= datarows; ++i) {
    const double z = gauss(gen);
    for (int32_t j = 1; j <= n; ++j) {
      const double w = j <= k ? 1.0 : double(j - k) / double(n - k + 1);
      const double value = planted ? w * z + (1.0 - w) * gauss(gen) + 0.5 * gauss(gen) : z + 1e-4 * gauss(gen);
      RAWDATA[size_t(marker_cell(datarows, i, j))] = float(10.0 + value);
    }
  }
  return RAWDATA;
}

// What a resampling takes of its thread's stack, whatever the job, is held
// to RESAMPLING_STACK_USE: 20 test markers (the branch and bound at its
// deepest) with k 6 and 40, and every order scored at k 6 and 12 (up to the
// widest vectors), with shuffle and bootstrap, on one thread (its region
// runs on the calling thread, whose stack is filled and scanned).
TEST_F(resampling_loop_test, a_resampling_takes_at_most_its_stated_stack) {
  struct stack_case {
    const char* name;
    int32_t nsample, ntest, k;
    bool planted;
    char method;
  };
  const stack_case cases[] = {
      {"20 test markers, k 6, the data as read", 1, 20, 6, true, 's'},
      {"20 test markers, k 40, the data as read", 1, 20, 40, true, 'b'},
      {"every order, k 6, shuffle", 2, 8, 6, false, 's'},
      {"every order, k 12, bootstrap", 2, 8, 12, false, 'b'},
  };
  for (const stack_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = c.k + c.ntest;
    const job j{c.nsample, n, c.k, c.method, 300, signal_table(300, n, c.k, c.planted)};
    results r = filled(j, std::nanf(""), -1);
    use_threads(1);
    seed_generator(5);
    const int64_t used = stack_use([&] {
      set_fp_mode();
      resampling_loop(j.nsample, j.n, j.k, j.method, j.datarows, j.RAWDATA, r.SSQ_G_DATA, r.ORDER_DATA);
    });
    EXPECT_LT(r.SSQ_G_DATA[0], SSQ_START);
    EXPECT_LE(used, RESAMPLING_STACK_USE * STACK_BUILD_FACTOR) << used << " bytes";
    RecordProperty(c.name, std::to_string(used));
  }
}

// The refusal of small OpenMP stacks names the variable that gave the
// threads their stacks: OMP_STACKSIZE when libgomp takes its value, else
// GOMP_STACKSIZE when it takes that one (the forms below were tried on
// libgomp), else the one that is set.
TEST_F(resampling_loop_test, the_stack_refusal_names_the_setting_in_effect) {
  const std::string OMP = "Raise OMP_STACKSIZE (now ";
  const std::string GOMP = "Raise GOMP_STACKSIZE (now ";
  const std::string OMP_END = "), for example to OMP_STACKSIZE=1M";
  const std::string GOMP_END = "), for example to GOMP_STACKSIZE=1M";
  struct row {
    const char* omp;
    const char* gomp;
    std::string expected;
  } rows[] = {
      {nullptr, nullptr, "Set OMP_STACKSIZE, for example to 1M (unset, they get ulimit -s, now 8192 KB)"},
      {"16K", nullptr, OMP + "16K" + OMP_END},
      {nullptr, "16", GOMP + "16" + GOMP_END},
      {nullptr, "junk", GOMP + "junk" + GOMP_END},
      // OMP_STACKSIZE wins whenever libgomp takes it.
      {"64K", "16", OMP + "64K" + OMP_END},
      {" +064 k ", "16", OMP + " +064 k " + OMP_END},
      {"\t32\tm\t", "16", OMP + "\\x0932\\x09m\\x09" + OMP_END},
      {"20000B", "16", OMP + "20000B" + OMP_END},
      {"1g", "16", OMP + "1g" + OMP_END},
      {"0", "16", OMP + "0" + OMP_END},
      {"18014398509481983", "16", OMP + "18014398509481983" + OMP_END},  // 2^64 - 1024 bytes
      {"17179869183G", "16", OMP + "17179869183G" + OMP_END},
      // Values libgomp refuses leave GOMP_STACKSIZE in effect.
      {"", "16", GOMP + "16" + GOMP_END},
      {"64KB", "16", GOMP + "16" + GOMP_END},
      {"64X", "16", GOMP + "16" + GOMP_END},
      {"0x40", "16", GOMP + "16" + GOMP_END},
      {"-1", "16", GOMP + "16" + GOMP_END},
      {"64K x", "16", GOMP + "16" + GOMP_END},
      {"18014398509481984", "16", GOMP + "16" + GOMP_END},  // 2^64 bytes
      {"17179869184G", "16", GOMP + "16" + GOMP_END},
      {"18446744073709551616B", "16", GOMP + "16" + GOMP_END},
      // Neither taken: the one set, OMP_STACKSIZE first; escaped for the terminal.
      {"64KB", "junk", OMP + "64KB" + OMP_END},
      {nullptr, "\x1b[2J", GOMP + "\\x1b[2J" + GOMP_END},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.omp != nullptr ? r.omp : "(unset)") + " / " + (r.gomp != nullptr ? r.gomp : "(unset)"));
    EXPECT_EQ(openmp_stack_advice(r.omp, r.gomp, "8192 KB"), r.expected);
  }
}

// ---------------------------------------------------------------------------
// Draws with several threads.

int64_t steps_of(const std::vector<draw_recorder::operation>& operations) {
  int64_t steps = 0;
  for (const auto& op : operations) steps += op.steps;
  return steps;
}

// With eight threads the job takes exactly the values a one-thread job
// takes, each once: its operations on the generator tile the same stretch
// of the sequence, whatever their interleaving, so the multiset of values
// drawn is the one-thread job's. Resamplings run at the same time, and their
// blocks (a resampling's cells, a near-zero correlation's five values) fall
// between each other's but never inside one another.
TEST_F(resampling_loop_test, eight_threads_draw_each_value_of_the_one_thread_job_once) {
  for (const data_set& d : data_sets()) {
    for (char method : {'s', 'b'}) {
      SCOPED_TRACE(std::string(d.name) + ", method " + method);
      const job j{23, d.n, d.k, method, d.datarows, d.RAWDATA};
      seed_generator(31);
      const uint64_t start = random_state();
      int64_t one_thread_steps = 0;
      {
        draw_recorder recorder;
        run_loop(j, 1);
        one_thread_steps = steps_of(recorder.operations());
      }
      seed_generator(31);
      draw_recorder recorder;
      run_loop(j, 8);
      const auto operations = recorder.operations();
      // A shuffle or a bootstrap reserves its cells in one operation.
      const int64_t cells = int64_t(d.datarows) * d.n;
      EXPECT_EQ(
          std::count_if(operations.begin(), operations.end(), [cells](const auto& op) { return op.steps == cells; }),
          j.nsample - 1);
      expect_operations_tile_the_sequence(operations, start, one_thread_steps);
    }
  }
}

// Every record of an eight-thread job is the record of its own resampling:
// replaying resampling isample on one thread from the state at which its
// thread reserved its cells gives record isample, bit for bit. Without
// near-zero correlations a resampling's only draw is that block, and each
// thread runs its resamplings in order, so its n-th block belongs to its
// n-th resampling after resampling 1.
TEST_F(resampling_loop_test, eight_threads_write_each_resamplings_own_record) {
  const data_set d = data_sets()[0];
  for (char method : {'s', 'b'}) {
    SCOPED_TRACE(std::string("method ") + method);
    constexpr int32_t THREADS = 8;
    const job j{27, d.n, d.k, method, d.datarows, d.RAWDATA};
    seed_generator(47);
    draw_recorder recorder;
    const results parallel = run_loop(j, THREADS);
    const auto operations = recorder.operations();
    ASSERT_EQ(operations.size(), size_t(j.nsample - 1));

    results replayed = filled(j, std::nanf(""), -1);
    std::vector<size_t> taken(THREADS, 0);
    const int32_t q = j.nsample / THREADS, m = j.nsample % THREADS;
    for (int32_t t = 0; t < THREADS; ++t) {
      const int32_t first = 1 + t * q + std::min(t, m);
      const int32_t last = first + q + (t < m ? 1 : 0) - 1;
      std::vector<uint64_t> blocks;
      for (const auto& op : operations) {
        if (op.thread == t) blocks.push_back(op.state_before);
      }
      size_t next = 0;
      for (int32_t isample = first; isample <= last; ++isample) {
        if (isample > 1) {
          ASSERT_LT(next, blocks.size()) << "thread " << t;
          set_generator_state(blocks[next++]);
        }
        reference_resampling(j, isample, replayed);
      }
      EXPECT_EQ(next, blocks.size()) << "thread " << t;
    }
    EXPECT_EQ(parallel.SSQ_G_DATA, replayed.SSQ_G_DATA);
    EXPECT_EQ(parallel.ORDER_DATA, replayed.ORDER_DATA);
    // The resampled records differ from one another: each is its own.
    std::vector<float> ssq(parallel.SSQ_G_DATA.begin() + 1, parallel.SSQ_G_DATA.end());
    std::sort(ssq.begin(), ssq.end());
    EXPECT_GT(std::unique(ssq.begin(), ssq.end()) - ssq.begin(), j.nsample / 2);
  }
}

}  // namespace
