// Unit tests for common/perm_tj_bound.cpp: the fast order search against the straightforward one.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/perm_tj.h"
#include "runtime/fp_mode.h"
#include "tests/support/test_search.h"

namespace {

struct outcome {
  uint32_t ssq_g_bits = 0;
  order test_order;
  std::vector<uint32_t> ssq_best_bits;
  bool operator==(const outcome&) const = default;
};

std::string describe(const outcome& o) {
  std::string s = "SSQ_G bits " + std::to_string(o.ssq_g_bits) + " (" +
                  std::to_string(std::bit_cast<float>(o.ssq_g_bits)) + "), order";
  for (int32_t t : o.test_order) s += " " + std::to_string(t);
  s += ", SSQ_BEST";
  for (uint32_t b : o.ssq_best_bits) s += " " + std::to_string(std::bit_cast<float>(b));
  return s;
}

enum class route { reference, fast, forced_bound };

// Runs one search on outputs pre-filled with sentinels. forced_bound runs
// the branch and bound even where its margins are loose; ran tells whether
// it could prove its bounds at all.
outcome run(route how, const std::vector<float>& corr, int32_t k, int32_t ntest, perm_tj_stats* stats = nullptr,
            bool* ran = nullptr) {
  std::vector<float> best(size_t(std::max(k, 0)), SENTINEL_SSQ);
  order test_order(size_t(std::max(ntest, 0)), SENTINEL_ORDER);
  float ssq_g = SENTINEL_SSQ;
  perm_tj_stats local;
  perm_tj_stats& s = stats ? *stats : local;
  switch (how) {
    case route::reference:
      perm_tj_reference(corr, k, ntest, best, ssq_g, test_order);
      break;
    case route::fast:
      perm_tj_search(corr, k, ntest, best, ssq_g, test_order, s);
      break;
    case route::forced_bound: {
      const bool done = perm_tj_bound(corr, k, ntest, best, ssq_g, test_order, 0, s);
      if (ran) *ran = done;
      break;
    }
  }
  outcome o{std::bit_cast<uint32_t>(ssq_g), test_order, {}};
  for (float v : best) o.ssq_best_bits.push_back(std::bit_cast<uint32_t>(v));
  return o;
}

// Kinds of generated correlation matrices (ntest x k, test marker fastest).
enum class kind {
  uniform,        // independent values in [-1, 1]
  shuffled,       // independent, spread about 0.02, as in shuffled data
  planted,        // linear in a hidden position, plus noise
  coarse_grid,    // a few grid values: many exactly equal totals
  duplicated,     // test markers that are copies of others: orders tie to the last bit
  mirrored,       // values symmetric about a centre: orders and their mirror images tie
  mixed_scale,    // values of very different magnitudes: sums round differently by order
  near_constant,  // one column a constant plus a few units in the last place
  constant,       // one column exactly constant
  nan_entry,      // one NaN
  subnormal,      // some values subnormal, read as 0 under denormals-are-zero
  huge_or_inf,    // huge or infinite values
  count
};

const char* kind_name(kind kd) {
  static const char* names[] = {"uniform",     "shuffled",      "planted",  "coarse_grid", "duplicated", "mirrored",
                                "mixed_scale", "near_constant", "constant", "nan_entry",   "subnormal",  "huge_or_inf"};
  return names[int(kd)];
}

std::vector<float> generate(kind kd, int32_t k, int32_t ntest, std::mt19937& gen) {
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::normal_distribution<float> narrow(0.0f, 0.02f);
  std::uniform_int_distribution<int32_t> pick_t(0, std::max(ntest - 1, 0));
  std::uniform_int_distribution<int32_t> pick_r(0, std::max(k - 1, 0));
  std::vector<float> corr(size_t(std::max(ntest * k, 0)));
  auto cell = [&](int32_t t, int32_t r) -> float& { return corr[size_t(r * ntest + t)]; };
  if (corr.empty()) return corr;
  switch (kd) {
    case kind::uniform:
    case kind::mixed_scale:
    case kind::near_constant:
    case kind::constant:
    case kind::nan_entry:
    case kind::subnormal:
    case kind::huge_or_inf:
      for (auto& v : corr) v = uniform(gen);
      break;
    case kind::shuffled:
      for (auto& v : corr) v = narrow(gen);
      break;
    case kind::planted: {
      order hidden(static_cast<size_t>(ntest));
      for (int32_t t = 0; t < ntest; ++t) hidden[size_t(t)] = t;
      std::shuffle(hidden.begin(), hidden.end(), gen);
      for (int32_t r = 0; r < k; ++r) {
        const float slope = uniform(gen) * 0.1f;
        for (int32_t t = 0; t < ntest; ++t) cell(t, r) = slope * float(hidden[size_t(t)]) + narrow(gen);
      }
      break;
    }
    case kind::coarse_grid:
      for (auto& v : corr) v = float(int(uniform(gen) * 2.5f)) * 0.25f;
      break;
    case kind::duplicated:
      for (auto& v : corr) v = narrow(gen);
      for (int32_t copies = 0; copies < 1 + ntest / 3; ++copies) {
        const int32_t from = pick_t(gen), to = pick_t(gen);
        for (int32_t r = 0; r < k; ++r) cell(to, r) = cell(from, r);
      }
      break;
    case kind::mirrored:
      for (int32_t r = 0; r < k; ++r) {
        const float centre = uniform(gen) * 0.5f;
        for (int32_t t = 0; t < ntest; t += 2) {
          const float d = float(int(uniform(gen) * 8.0f)) * 0.125f;
          cell(t, r) = centre + d;
          if (t + 1 < ntest) cell(t + 1, r) = centre - d;
        }
      }
      break;
    case kind::count:
      break;
  }
  if (kd == kind::mixed_scale) {
    for (auto& v : corr) v *= (gen() % 3 == 0) ? 1e-4f : (gen() % 2 ? 1.0f : 37.0f);
  }
  if (kd == kind::near_constant || kd == kind::constant) {
    const int32_t r = pick_r(gen);
    const float base = (gen() % 2) ? 0.9f : uniform(gen);
    for (int32_t t = 0; t < ntest; ++t) {
      float v = base;
      if (kd == kind::near_constant) {
        for (uint32_t step = gen() % 4; step > 0; --step) v = std::nextafter(v, 2.0f);
      }
      cell(t, r) = v;
    }
  }
  if (kd == kind::nan_entry) cell(pick_t(gen), pick_r(gen)) = std::numeric_limits<float>::quiet_NaN();
  if (kd == kind::subnormal) {
    for (int32_t i = 0; i < 1 + ntest / 2; ++i) cell(pick_t(gen), pick_r(gen)) = FLT_MIN * uniform(gen);
  }
  if (kd == kind::huge_or_inf) {
    const int32_t choice = int32_t(gen() % 3);
    cell(pick_t(gen), pick_r(gen)) = choice == 0   ? std::numeric_limits<float>::infinity()
                                     : choice == 1 ? 3e38f * uniform(gen)
                                                   : 1e12f * uniform(gen);
  }
  return corr;
}

class perm_tj_bound_test : public ::testing::Test {
 protected:
  void SetUp() override { set_fp_mode(); }
};

// The fast search and the branch and bound itself, where it can run at all,
// against the straightforward search on rounds of generated matrices: every
// output bit, and the untouched outputs when nothing is taken. Counts the
// cases and the runs of the branch and bound.
void compare_rounds(unsigned seed, int32_t rounds, int32_t largest, int64_t& cases, int64_t& bound_runs) {
  std::mt19937 gen(seed);
  for (int32_t round = 0; round < rounds; ++round) {
    for (int32_t ntest = 0; ntest <= largest; ++ntest) {
      // The reference scores ntest!/2 orders: fewer matrices as it grows.
      const int32_t per_kind = ntest <= 7 ? 8 : ntest == 8 ? 2 : ntest == 9 ? 1 : 0;
      for (int32_t kd = 0; kd < int32_t(kind::count); ++kd) {
        for (int32_t rep = 0; rep < per_kind + (ntest >= 10 && kd < 3 && round == 0 ? 1 : 0); ++rep) {
          if (ntest == 11 && kd != int32_t(kind::planted)) continue;
          const int32_t k = ntest >= 10 ? 6 : int32_t(gen() % 9);
          const auto corr = generate(kind(kd), k, ntest, gen);
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " round " << round << " kind " << kind_name(kind(kd))
                                            << " ntest " << ntest << " k " << k << " rep " << rep);
          const outcome expected = run(route::reference, corr, k, ntest);
          const outcome fast = run(route::fast, corr, k, ntest);
          ASSERT_EQ(fast, expected) << "fast: " << describe(fast) << "\nreference: " << describe(expected);
          bool ran = false;
          const outcome forced = run(route::forced_bound, corr, k, ntest, nullptr, &ran);
          if (ran) {
            ++bound_runs;
            ASSERT_EQ(forced, expected) << "bound: " << describe(forced) << "\nreference: " << describe(expected);
          }
          ++cases;
        }
      }
    }
  }
}

TEST_F(perm_tj_bound_test, every_output_bit_matches_the_reference) {
#ifdef __OPTIMIZE__
  int32_t rounds = 5;
  const int32_t largest = 11;
#else
  // Unoptimised (sanitizer) builds run a fifth of the cases, up to 9 test
  // markers.
  int32_t rounds = 1;
  const int32_t largest = 9;
#endif
  unsigned seed = 20261212u;
  // scripts/perm_tj_differential.sh runs many more rounds from other seeds.
  if (const char* more = std::getenv("PERM_TJ_DIFFERENTIAL_ROUNDS")) rounds = std::max(1, std::atoi(more));
  if (const char* other = std::getenv("PERM_TJ_DIFFERENTIAL_SEED")) seed = unsigned(std::strtoul(other, nullptr, 10));
  int64_t cases = 0, bound_runs = 0;
  compare_rounds(seed, rounds, largest, cases, bound_runs);
  // NaN, infinite, constant and k = 0 cases leave it no bound to prove.
  EXPECT_GT(bound_runs, cases / 3);
}

// The bounds read the floating-point mode: without flush-to-zero and
// denormals-are-zero (as a caller outside the job may run them) subnormal
// correlations count with their values, and the results still match.
TEST_F(perm_tj_bound_test, every_output_bit_matches_without_flush_to_zero) {
  int64_t cases = 0, bound_runs = 0;
  {
    const fp_mode_guard default_mode(false);
    compare_rounds(7u, 1, 8, cases, bound_runs);
  }
  EXPECT_GT(bound_runs, cases / 3);
}

// Orders that tie to the last bit: a matrix whose test markers come in
// identical pairs gives every order the total of the order with each pair
// swapped; the lowest rank must win whichever the bound reaches first.
TEST_F(perm_tj_bound_test, exact_ties_go_to_the_lowest_rank) {
  std::mt19937 gen(99u);
  std::normal_distribution<float> narrow(0.0f, 0.02f);
  for (int32_t ntest : {4, 6, 8, 9}) {
    for (int32_t k : {1, 3, 6}) {
      std::vector<float> corr(size_t(ntest * k));
      for (int32_t r = 0; r < k; ++r) {
        for (int32_t t = 0; t < ntest; t += 2) {
          corr[size_t(r * ntest + t)] = narrow(gen);
          if (t + 1 < ntest) corr[size_t(r * ntest + t + 1)] = corr[size_t(r * ntest + t)];
        }
      }
      SCOPED_TRACE(::testing::Message() << "ntest " << ntest << " k " << k);
      perm_tj_stats stats;
      const outcome fast = run(route::fast, corr, k, ntest, &stats);
      EXPECT_EQ(stats.path, perm_tj_path::bound);
      EXPECT_EQ(fast, run(route::reference, corr, k, ntest));
    }
  }
}

// Ordinary data takes the branch and bound and scores few orders; data
// without a provable margin falls back to scoring all of them; NaN and k = 0
// need no search.
TEST_F(perm_tj_bound_test, route_taken) {
  std::mt19937 gen(5u);
  const int32_t ntest = 9, k = 6;
  const int64_t all_orders = 181440;
  // Column 1 is replaced when first_column is not empty.
  const float near_half = std::nextafter(0.5f, 1.0f);
  const std::vector<float> one_value_nan_fit(size_t(ntest), 0.5f);     // mean exact: Sxx = 0
  const std::vector<float> one_value_finite_fit(size_t(ntest), 0.9f);  // mean one unit off: Sxx > 0
  std::vector<float> two_neighbours;
  for (int32_t t = 0; t < ntest; ++t) two_neighbours.push_back(t % 2 ? near_half : 0.5f);
  std::vector<float> one_infinity(size_t(ntest), 0.0f), one_huge(size_t(ntest), 0.0f);
  for (int32_t t = 0; t < ntest; ++t) one_infinity[size_t(t)] = one_huge[size_t(t)] = 0.01f * float(t);
  one_infinity[3] = -std::numeric_limits<float>::infinity();
  one_huge[3] = 1e13f;
  struct route_case {
    const char* name;
    kind kd;
    int32_t k;
    std::vector<float> first_column;
    perm_tj_path path;
    bool few_leaves;
  } cases[] = {
      {"shuffled", kind::shuffled, k, {}, perm_tj_path::bound, true},
      {"planted", kind::planted, k, {}, perm_tj_path::bound, true},
      {"uniform", kind::uniform, k, {}, perm_tj_path::bound, true},
      {"one value, finite fits", kind::shuffled, k, one_value_finite_fit, perm_tj_path::bound, true},
      {"one value in every column", kind::shuffled, 1, one_value_finite_fit, perm_tj_path::bound, true},
      {"one value, NaN fits", kind::shuffled, k, one_value_nan_fit, perm_tj_path::none, false},
      {"two neighbouring values", kind::shuffled, k, two_neighbours, perm_tj_path::exhaustive, false},
      {"NaN entry", kind::nan_entry, k, {}, perm_tj_path::none, false},
      {"infinite entry", kind::shuffled, k, one_infinity, perm_tj_path::none, false},
      {"huge entry", kind::shuffled, k, one_huge, perm_tj_path::exhaustive, false},
      {"no reference marker", kind::shuffled, 0, {}, perm_tj_path::none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto corr = generate(c.kd, c.k, ntest, gen);
    std::copy(c.first_column.begin(), c.first_column.end(), corr.begin());
    perm_tj_stats stats;
    const outcome fast = run(route::fast, corr, c.k, ntest, &stats);
    EXPECT_EQ(stats.path, c.path);
    if (c.few_leaves) {
      EXPECT_LT(stats.leaves * 20, all_orders);
    }
    if (c.path == perm_tj_path::exhaustive) {
      EXPECT_EQ(stats.leaves, all_orders);
    }
    EXPECT_EQ(fast, run(route::reference, corr, c.k, ntest));
  }
}

// A marker whose correlations differ only in their last bits has a rounding
// margin as wide as its whole SSQ: the bound declines when fewer markers
// than asked for have a narrow one, and otherwise still gives the
// reference's answer.
TEST_F(perm_tj_bound_test, declines_where_margins_are_wide) {
  std::mt19937 gen(11u);
  const int32_t ntest = 9, k = 6;
  const float near_half = std::nextafter(0.5f, 1.0f);
  struct decline_case {
    int32_t loose, tight_markers;
    bool runs;
  } cases[] = {{0, 6, true}, {1, 6, false}, {1, 5, true}, {6, 1, false}, {6, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.loose << " loose markers, " << c.tight_markers << " asked for");
    auto corr = generate(kind::shuffled, k, ntest, gen);
    for (int32_t r = 0; r < c.loose; ++r) {
      for (int32_t t = 0; t < ntest; ++t) corr[size_t(r * ntest + t)] = (t + r) % 2 == 0 ? 0.5f : near_half;
    }
    std::vector<float> best(static_cast<size_t>(k), SENTINEL_SSQ);
    order test_order(static_cast<size_t>(ntest), SENTINEL_ORDER);
    float ssq_g = SENTINEL_SSQ;
    perm_tj_stats stats;
    EXPECT_EQ(perm_tj_bound(corr, k, ntest, best, ssq_g, test_order, c.tight_markers, stats), c.runs);
    if (!c.runs) {
      EXPECT_EQ(ssq_g, SENTINEL_SSQ);
      continue;
    }
    outcome o{std::bit_cast<uint32_t>(ssq_g), test_order, {}};
    for (float v : best) o.ssq_best_bits.push_back(std::bit_cast<uint32_t>(v));
    EXPECT_EQ(o, run(route::reference, corr, k, ntest));
  }
}

// Beyond the reach of the reference: planted data at 20 test markers, whose
// best order is the hidden one (or its mirror image), found from few orders.
TEST_F(perm_tj_bound_test, planted_order_at_twenty_test_markers) {
  const int32_t ntest = 20, k = 6;
  std::mt19937 gen(31u);
  order hidden(static_cast<size_t>(ntest));
  for (int32_t t = 0; t < ntest; ++t) hidden[size_t(t)] = t;
  std::shuffle(hidden.begin(), hidden.end(), gen);
  std::vector<float> corr(size_t(ntest * k));
  for (int32_t r = 0; r < k; ++r)
    for (int32_t t = 0; t < ntest; ++t)
      corr[size_t(r * ntest + t)] = (0.02f + 0.01f * float(r)) * float(hidden[size_t(t)]);
  perm_tj_stats stats;
  const outcome fast = run(route::fast, corr, k, ntest, &stats);
  EXPECT_EQ(stats.path, perm_tj_path::bound);
  EXPECT_LT(stats.leaves, 100000);
  order expected(static_cast<size_t>(ntest));
  for (int32_t t = 0; t < ntest; ++t) expected[size_t(hidden[size_t(t)])] = t + 1;
  if (std::find(expected.begin(), expected.end(), 1) > std::find(expected.begin(), expected.end(), 2)) {
    std::reverse(expected.begin(), expected.end());
  }
  EXPECT_EQ(fast.test_order, expected);
}

}  // namespace
