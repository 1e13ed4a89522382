// Unit tests for common/perm_tj_exhaustive.cpp
#include "common/perm_tj_exhaustive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/linfit.h"
#include "common/perm_tj.h"
#include "runtime/fp_mode.h"
#include "tests/support/test_search.h"

namespace {

int64_t factorial(int32_t n) {
  int64_t f = 1;
  for (int32_t i = 2; i <= n; ++i) f *= i;
  return f;
}

// The walk yields the orders, ranks and wrap of perm_tj_successor, each step
// an exchange at the position it returns.
TEST(perm_tj_exhaustive_test, walk_is_the_successor_enumeration) {
  for (int32_t nset = 0; nset <= 10; ++nset) {
    SCOPED_TRACE(::testing::Message() << "nset " << nset);
    const int64_t count = factorial(nset);
    order P(size_t(std::max(nset, 1)), 0);
    int64_t rank = -1;
    perm_tj_successor(nset, P, rank);
    perm_tj_walk walk;
    perm_tj_walk_start(nset, walk);
    int64_t mismatches = 0;
    // One step more than there are orders: both wrap to the identity.
    for (int64_t step = 0; step <= count && mismatches < 5; ++step) {
      const order before(walk.P.begin(), walk.P.begin() + nset);
      perm_tj_successor(nset, P, rank);
      const int32_t at = perm_tj_walk_next(walk);
      const order now(walk.P.begin(), walk.P.begin() + nset);
      const bool same = std::equal(now.begin(), now.end(), P.begin()) && walk.rank == rank;
      bool exchange = false;
      if (at == -1) {
        exchange = step == count - 1 || nset <= 1;
      } else if (at >= 0 && at + 1 < nset) {
        order swapped = before;
        std::swap(swapped[size_t(at)], swapped[size_t(at + 1)]);
        exchange = swapped == now && step != count - 1;
      }
      for (int32_t i = 0; i < nset && same; ++i) {
        if (walk.INVERSE[size_t(walk.P[size_t(i)])] != i) exchange = false;
      }
      if (!same || !exchange) {
        ++mismatches;
        ADD_FAILURE() << "step " << step << " returned " << at << " rank " << walk.rank << " expected rank " << rank;
      }
    }
  }
}

// The largest set: the first steps, which move the largest values most.
TEST(perm_tj_exhaustive_test, walk_of_the_largest_set) {
  const int32_t nset = PERM_TJ_WALK_CAPACITY;
  order P(static_cast<size_t>(nset), 0);
  int64_t rank = -1;
  perm_tj_successor(nset, P, rank);
  perm_tj_walk walk;
  perm_tj_walk_start(nset, walk);
  for (int64_t step = 0; step < 50000; ++step) {
    perm_tj_successor(nset, P, rank);
    perm_tj_walk_next(walk);
    if (!std::equal(P.begin(), P.end(), walk.P.begin()) || walk.rank != rank) {
      ADD_FAILURE() << "step " << step << " rank " << walk.rank << " expected rank " << rank;
      break;
    }
  }
}

TEST(perm_tj_exhaustive_test, walk_refuses_sets_beyond_its_capacity) {
  perm_tj_walk walk;
  EXPECT_EXIT(perm_tj_walk_start(21, walk), testing::ExitedWithCode(2), "nset = 21");
}

TEST(perm_tj_exhaustive_test, paths_of_this_processor) {
  const auto paths = perm_tj_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), perm_tj_isa::scalar);
  EXPECT_TRUE(std::find(paths.begin(), paths.end(), perm_tj_isa::sse2) != paths.end());
  for (const int32_t k : {-1, 0, 1, 4, 6, 8, 9, 16, 17, 100}) {
    const perm_tj_isa chosen = perm_tj_path_for(k);
    EXPECT_TRUE(std::find(paths.begin(), paths.end(), chosen) != paths.end()) << "k " << k;
  }
  const bool has_avx2 = std::find(paths.begin(), paths.end(), perm_tj_isa::avx2) != paths.end();
  const bool has_avx512 = std::find(paths.begin(), paths.end(), perm_tj_isa::avx512) != paths.end();
  if (has_avx2) {
    EXPECT_EQ(perm_tj_path_for(6), perm_tj_isa::avx2);
  }
  if (has_avx512) {
    EXPECT_EQ(perm_tj_path_for(9), perm_tj_isa::avx512);
  }
  for (const perm_tj_isa path : {perm_tj_isa::scalar, perm_tj_isa::sse2, perm_tj_isa::avx2, perm_tj_isa::avx512}) {
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    std::vector<float> corr(6, 0.5f), best(2);
    order test_order(3);
    float ssq_g = 0.0f;
    EXPECT_EXIT(perm_tj_exhaustive_path(path, corr, 2, 3, best, ssq_g, test_order), testing::ExitedWithCode(2),
                "does not run on this processor");
  }
}

struct search_result {
  float ssq_g;
  order test_order;
  std::vector<float> ssq_best;
};

// Runs one search (the reference when path is null) with outputs pre-filled
// with sentinels that show what it wrote.
search_result run_search(const perm_tj_isa* path, const std::vector<float>& corr, int32_t k, int32_t ntest) {
  search_result r{-1.0f, order(size_t(std::max(ntest, 0)), SENTINEL_ORDER),
                  std::vector<float>(size_t(std::max(k, 0)), SENTINEL_SSQ)};
  if (path) {
    perm_tj_exhaustive_path(*path, corr, k, ntest, r.ssq_best, r.ssq_g, r.test_order);
  } else {
    perm_tj_reference(corr, k, ntest, r.ssq_best, r.ssq_g, r.test_order);
  }
  return r;
}

// Every output bit of a search against the reference's.
void expect_same_bits(const search_result& fast, const search_result& reference) {
  EXPECT_EQ(std::bit_cast<uint32_t>(fast.ssq_g), std::bit_cast<uint32_t>(reference.ssq_g))
      << fast.ssq_g << " vs " << reference.ssq_g;
  EXPECT_EQ(fast.test_order, reference.test_order);
  ASSERT_EQ(fast.ssq_best.size(), reference.ssq_best.size());
  for (size_t r = 0; r < fast.ssq_best.size(); ++r) {
    EXPECT_EQ(std::bit_cast<uint32_t>(fast.ssq_best[r]), std::bit_cast<uint32_t>(reference.ssq_best[r]))
        << "reference marker " << r + 1 << ": " << fast.ssq_best[r] << " vs " << reference.ssq_best[r];
  }
}

TEST(perm_tj_exhaustive_test, search_examples_on_every_path) {
  const fp_mode_guard mode;
  const std::vector<search_example> cases = search_examples();
  for (const perm_tj_isa path : perm_tj_paths()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << perm_tj_path_name(path) << ": " << c.name);
      const auto r = run_search(&path, c.corr, c.k, c.ntest);
      EXPECT_EQ(r.ssq_g, c.ssq_g);
      EXPECT_EQ(r.test_order, c.test_order);
      EXPECT_EQ(r.ssq_best, c.ssq_best);
    }
  }
}

TEST(perm_tj_exhaustive_test, reports_of_the_reference) {
  std::vector<float> corr(21 * 2, 0.5f), best(101);
  order test_order(21);
  float ssq_g = 0.0f;
  EXPECT_EXIT(perm_tj_exhaustive(corr, 2, 21, best, ssq_g, test_order), testing::ExitedWithCode(2),
              "perm_tj: ntest = 21 is above 20");
  EXPECT_EXIT(perm_tj_exhaustive(corr, 101, 1, best, ssq_g, test_order), testing::ExitedWithCode(2),
              "perm_tj: k = 101 is above 100");
  std::vector<float> short_corr(5, 0.5f), short_best(1);
  order short_order(2);
  EXPECT_EXIT(perm_tj_exhaustive(short_corr, 2, 3, best, ssq_g, test_order), testing::ExitedWithCode(2),
              "perm_tj CORRMATRIX: array holds 5 elements, 6 needed");
  EXPECT_EXIT(perm_tj_exhaustive(corr, 2, 3, short_best, ssq_g, test_order), testing::ExitedWithCode(2),
              "perm_tj SSQ_BEST: array holds 1 elements, 2 needed");
  EXPECT_EXIT(perm_tj_exhaustive(corr, 2, 3, best, ssq_g, short_order), testing::ExitedWithCode(2),
              "perm_tj TEST_ORDER: array holds 2 elements, 3 needed");
  // Nothing is scored, so no array is read or checked.
  perm_tj_exhaustive(std::span<const float>(), 2, 1, std::span<float>(), ssq_g, std::span<int32_t>());
  EXPECT_EQ(ssq_g, SSQ_START);
}

// Kinds of generated correlation matrices: the ordinary case and the ones
// where a fast search is most likely to part from the reference's bits.
enum class matrix_kind {
  uniform,          // independent values in -1..1
  shuffled,         // correlations of shuffled data: spread about 0.02 around 0
  grid,             // values from a coarse grid: equal totals, constant columns
  duplicated,       // two test markers equal in every column: orders tie to the bit
  planted,          // correlations linear in a hidden position, a little noise
  planted_closely,  // the same with so little noise that the best totals are tiny, not 0
  exact_lines,      // small integers in a hidden order: totals of 0 and exact ties
  nearly_constant,  // columns a few ulps around one value
  constant_column,  // one column exactly constant
  nan_entry,        // a NaN somewhere
  huge,             // magnitudes whose squares overflow
  denormal,         // subnormal values, which the job's mode reads as 0
  tiny_spread,      // deviations whose products are subnormal
  count,
};

const char* kind_name(matrix_kind kind) {
  static const char* const names[] = {
      "uniform",         "shuffled",        "grid",      "duplicated", "planted",  "planted_closely", "exact_lines",
      "nearly_constant", "constant_column", "nan_entry", "huge",       "denormal", "tiny_spread"};
  static_assert(std::size(names) == size_t(matrix_kind::count), "one name per kind");
  return names[int(kind)];
}

std::vector<float> generate_matrix(matrix_kind kind, int32_t k, int32_t ntest, std::mt19937& gen) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::uniform_int_distribution<int32_t> pick_test(1, std::max(ntest, 1));
  std::uniform_int_distribution<int32_t> pick_ref(1, std::max(k, 1));
  std::vector<float> corr(size_t(std::max(ntest * k, 0)));
  for (auto& v : corr) v = uniform(gen);
  if (ntest <= 0 || k <= 0) return corr;
  auto cell = [&](int32_t t, int32_t r) -> float& { return corr[size_t(corr_cell(ntest, t, r))]; };
  order hidden(static_cast<size_t>(ntest));
  for (int32_t i = 0; i < ntest; ++i) hidden[size_t(i)] = i + 1;
  std::shuffle(hidden.begin(), hidden.end(), gen);

  switch (kind) {
    case matrix_kind::uniform:
    case matrix_kind::count:
      break;
    case matrix_kind::shuffled:
      for (auto& v : corr) v *= 0.035f;
      break;
    case matrix_kind::grid:
      for (auto& v : corr) v = float(int(uniform(gen) * 2.5f)) * 0.5f;
      break;
    case matrix_kind::duplicated: {
      const int32_t from = pick_test(gen), to = pick_test(gen);
      for (int32_t r = 1; r <= k; ++r) cell(to, r) = cell(from, r);
      if (ntest >= 4) {
        for (int32_t r = 1; r <= k; ++r) cell(ntest, r) = cell(1, r);
      }
      break;
    }
    case matrix_kind::planted:
      for (int32_t r = 1; r <= k; ++r) {
        const float slope = uniform(gen) * 0.1f;
        for (int32_t t = 1; t <= ntest; ++t) {
          cell(t, r) = slope * float(hidden[size_t(t - 1)]) + 0.01f * uniform(gen);
        }
      }
      break;
    case matrix_kind::planted_closely:
      for (int32_t r = 1; r <= k; ++r) {
        const float slope = 0.05f + 0.01f * float(r);
        for (int32_t t = 1; t <= ntest; ++t) {
          cell(t, r) = slope * float(hidden[size_t(t - 1)]) + 1e-5f * uniform(gen);
        }
      }
      break;
    case matrix_kind::exact_lines:
      for (int32_t r = 1; r <= k; ++r) {
        const float scale = float(1 + int(gen() % 3));
        for (int32_t t = 1; t <= ntest; ++t) {
          cell(t, r) = r % 2 ? scale * float(hidden[size_t(t - 1)]) : float(int(gen() % 4));
        }
      }
      break;
    case matrix_kind::nearly_constant:
      for (int32_t r = 1; r <= k; ++r) {
        if (r % 2 == 0) continue;
        const float base = uniform(gen);
        for (int32_t t = 1; t <= ntest; ++t) {
          float v = base;
          for (uint32_t s = gen() % 4; s > 0; --s) v = std::nextafter(v, 2.0f);
          cell(t, r) = v;
        }
      }
      break;
    case matrix_kind::constant_column: {
      const int32_t r = pick_ref(gen);
      const float v = uniform(gen);
      for (int32_t t = 1; t <= ntest; ++t) cell(t, r) = v;
      break;
    }
    case matrix_kind::nan_entry:
      cell(pick_test(gen), pick_ref(gen)) = std::numeric_limits<float>::quiet_NaN();
      break;
    case matrix_kind::huge:
      for (auto& v : corr) v *= (gen() % 2) ? 3e19f : 1e37f;
      break;
    case matrix_kind::denormal:
      for (auto& v : corr) {
        if (gen() % 2) v *= 1e-39f;
      }
      break;
    case matrix_kind::tiny_spread:
      for (auto& v : corr) v = 0.25f + v * 1e-20f;
      break;
  }
  return corr;
}

// Sizes of the differential run: many small searches, a few long ones, and
// k around the vector widths of the paths.
struct size_case {
  int32_t ntest;
  std::vector<int32_t> ks;
  int32_t matrices_per_k;
};

const std::vector<size_case>& differential_sizes() {
  static const std::vector<size_case> sizes = {
      {0, {0, 1, 6}, 4},
      {1, {0, 1, 6}, 4},
      {2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 100}, 20},
      {3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 100}, 40},
      {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 100}, 50},
      {5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33, 100}, 30},
      {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33}, 10},
      {7, {1, 2, 6, 8}, 3},
      {8, {1, 3, 6}, 1},
      {9, {2}, 1},
  };
  return sizes;
}

// Every matrix kind, size and path against the reference, output bit by
// output bit; returns the number of matrices compared.
int32_t differential_run(unsigned seed) {
  std::mt19937 gen(seed);
  const auto paths = perm_tj_paths();
  int32_t matrices = 0;
  for (const auto& size : differential_sizes()) {
    for (const int32_t k : size.ks) {
      for (int32_t m = 0; m < size.matrices_per_k; ++m) {
        // Over the matrices of one size every kind comes round.
        const auto kind = matrix_kind((matrices + m) % int(matrix_kind::count));
        const auto corr = generate_matrix(kind, k, size.ntest, gen);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " ntest " << size.ntest << " k " << k << " matrix " << m
                                          << " kind " << kind_name(kind));
        const auto reference = run_search(nullptr, corr, k, size.ntest);
        for (const perm_tj_isa path : paths) {
          SCOPED_TRACE(perm_tj_path_name(path));
          expect_same_bits(run_search(&path, corr, k, size.ntest), reference);
        }
        // The dispatching entry point as well.
        search_result chosen{-1.0f, order(size_t(size.ntest), SENTINEL_ORDER),
                             std::vector<float>(size_t(k), SENTINEL_SSQ)};
        perm_tj_exhaustive(corr, k, size.ntest, chosen.ssq_best, chosen.ssq_g, chosen.test_order);
        expect_same_bits(chosen, reference);
        if (::testing::Test::HasFailure()) return matrices;
      }
      matrices += size.matrices_per_k;
    }
  }
  return matrices;
}

// TALVENOR_DIFFERENTIAL_ROUNDS=<n> in the environment runs n rounds of
// further seeds after the fixed one: a longer search for differences than
// the one CI runs.
int32_t extra_rounds() {
  const char* text = std::getenv("TALVENOR_DIFFERENTIAL_ROUNDS");
  return text ? std::max(0, std::atoi(text)) : 0;
}

TEST(perm_tj_exhaustive_test, every_path_matches_the_reference_in_the_job_mode) {
  const fp_mode_guard mode;
  EXPECT_GT(differential_run(20261212u), 2000);
  const auto rounds = unsigned(extra_rounds());
  for (unsigned round = 1; round <= rounds && !HasFailure(); ++round) differential_run(20261212u + round);
}

// Subnormal values take part in the arithmetic when the mode is not set:
// the paths must still follow the reference.
TEST(perm_tj_exhaustive_test, every_path_matches_the_reference_with_subnormals) {
  const fp_mode_guard mode(false);
  EXPECT_GT(differential_run(4099u), 2000);
  const auto rounds = unsigned(extra_rounds());
  for (unsigned round = 1; round <= rounds && !HasFailure(); ++round) differential_run(4099u + 7919u * round);
}

}  // namespace
