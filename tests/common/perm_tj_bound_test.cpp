// Unit tests for common/perm_tj_bound.cpp: the fast order search against the straightforward one.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <span>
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

// The seed of a differential run: PERM_TJ_DIFFERENTIAL_SEED when set (the
// long runs of scripts/perm_tj_differential.sh), else the test's own.
unsigned differential_seed(unsigned fallback) {
  const char* other = std::getenv("PERM_TJ_DIFFERENTIAL_SEED");
  return other != nullptr ? unsigned(std::strtoul(other, nullptr, 10)) : fallback;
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
  // scripts/perm_tj_differential.sh runs many more rounds from other seeds.
  const unsigned seed = differential_seed(20261212u);
  if (const char* more = std::getenv("PERM_TJ_DIFFERENTIAL_ROUNDS")) rounds = std::max(1, std::atoi(more));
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
  // With a column of one value (the last), only the other markers are
  // asked to be tight, and it is never one of them: beyond 12 test markers
  // perm_tj asks for one, and five loose markers then leave the search to
  // the exhaustive route.
  struct decline_case {
    int32_t loose, tight_markers;
    bool one_value, runs;
  } cases[] = {{0, 6, false, true},  {1, 6, false, false}, {1, 5, false, true},
               {6, 1, false, false}, {6, 0, false, true},  {5, 1, true, false},
               {0, 6, true, true},   {1, 6, true, false},  {1, 4, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.loose << " loose markers, " << c.tight_markers << " asked for"
                                      << (c.one_value ? ", a column of one value" : ""));
    auto corr = generate(kind::shuffled, k, ntest, gen);
    for (int32_t r = 0; r < c.loose; ++r) {
      for (int32_t t = 0; t < ntest; ++t) corr[size_t(r * ntest + t)] = (t + r) % 2 == 0 ? 0.5f : near_half;
    }
    if (c.one_value) std::fill_n(corr.begin() + (k - 1) * ntest, ntest, 0.9f);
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

// Correlations like those of shuffled resamplings, where the ellipsoid bound
// drops most partial orders. Families: 0, independent values of the spread
// a 2,000-row table gives; 1, the same about a common offset; 2, those values
// on a coarse grid (orders whose totals tie to the last bit); 3, test
// markers in identical pairs (ties between an order and its swaps).
std::vector<float> shuffled_like(int32_t family, int32_t k, int32_t ntest, std::mt19937& gen) {
  std::normal_distribution<float> spread(0.0f, 1.0f / std::sqrt(2000.0f));
  std::vector<float> corr(size_t(k * ntest));
  for (auto& v : corr) v = (family == 1 ? 0.3f : 0.0f) + spread(gen);
  if (family == 2) {
    for (auto& v : corr) v = std::round(v * 128.0f) / 128.0f;
  }
  if (family == 3) {
    for (int32_t r = 0; r < k; ++r) {
      for (int32_t t = 1; t < ntest; t += 2) corr[size_t(r * ntest + t)] = corr[size_t(r * ntest + t - 1)];
    }
  }
  return corr;
}

// Every output bit against the straightforward search where the ellipsoid
// bound does most of the dropping (k 3, 6, 10 and 20), in the job's mode and
// without flush-to-zero. scripts/perm_tj_differential.sh runs it up to 12 test
// markers (PERM_TJ_DIFFERENTIAL_LARGEST) and from other seeds.
TEST_F(perm_tj_bound_test, shuffled_like_data_matches_the_reference) {
#ifdef __OPTIMIZE__
  int32_t largest = 10;
  const int32_t most_k = 20;
#else
  // Unoptimised (sanitizer) builds: 9 test markers, k up to 6.
  int32_t largest = 9;
  const int32_t most_k = 6;
#endif
  const unsigned seed = differential_seed(4242u);
  if (const char* more = std::getenv("PERM_TJ_DIFFERENTIAL_LARGEST")) largest = std::clamp(std::atoi(more), 9, 12);
  std::mt19937 gen(seed);
  int64_t nodes = 0, joint = 0;
  for (const bool job_mode : {true, false}) {
    const fp_mode_guard mode(job_mode);
    for (int32_t ntest = 9; ntest <= largest; ++ntest) {
      for (int32_t family = 0; family < 4; ++family) {
        // k = 20: beyond 16 markers the ellipsoid bound is worked out over
        // the free test markers.
        for (const int32_t k : {3, 6, 10, 20}) {
          // Beyond 9 test markers the reference takes seconds: k = 6 only,
          // and in the job's mode for 10.
          if (k > most_k || (ntest > 9 && (k != 6 || (ntest == 10 && !job_mode)))) continue;
          const auto corr = shuffled_like(family, k, ntest, gen);
          SCOPED_TRACE(::testing::Message() << "seed " << seed << (job_mode ? " job mode" : " default mode")
                                            << " family " << family << " ntest " << ntest << " k " << k);
          perm_tj_stats stats;
          const outcome fast = run(route::fast, corr, k, ntest, &stats);
          const outcome expected = run(route::reference, corr, k, ntest);
          ASSERT_EQ(fast, expected) << "fast: " << describe(fast) << "\nreference: " << describe(expected);
          EXPECT_EQ(stats.path, perm_tj_path::bound);
          // Pairs tie orders to the last bit; the ties must be expanded.
          if (family != 3) {
            nodes += stats.nodes;
            joint += stats.joint;
          }
        }
      }
    }
  }
  // Without exact ties, more partial orders are dropped by the ellipsoid
  // bound alone than are expanded.
  EXPECT_GT(joint, nodes);
}

// The brute force of a small search: the total of every order, by its
// Trotter-Johnson rank, and what the probe saw against it.
struct probe_check {
  int32_t ntest = 0;
  std::vector<float> totals;
  std::array<int64_t, 3> seen{};
  int64_t wrong = 0;
  std::string first_wrong;
};

// At most the smallest total of the orders that complete P; the secant
// bound speaks only of the orders that can still be taken (total <= best).
void check_bound(void* context, std::span<const int32_t> P, perm_tj_bound_kind kind, double bound, float best) {
  auto& c = *static_cast<probe_check*>(context);
  order full(P.begin(), P.end());
  std::vector<int32_t> free_positions, free_markers;
  std::vector<bool> placed(size_t(c.ntest + 1), false);
  for (int32_t i = 0; i < c.ntest; ++i) {
    if (full[size_t(i)] == 0) free_positions.push_back(i);
    placed[size_t(full[size_t(i)])] = true;
  }
  for (int32_t t = 1; t <= c.ntest; ++t) {
    if (!placed[size_t(t)]) free_markers.push_back(t);
  }
  float least = std::numeric_limits<float>::infinity();
  do {
    for (size_t i = 0; i < free_positions.size(); ++i) full[size_t(free_positions[i])] = free_markers[i];
    least = std::min(least, c.totals[size_t(perm_tj_rank(c.ntest, full))]);  // NaN totals are skipped
  } while (std::next_permutation(free_markers.begin(), free_markers.end()));
  ++c.seen[size_t(kind)];
  const bool holds = bound <= double(least) || (kind == perm_tj_bound_kind::secant && double(least) > double(best));
  if (!holds && c.wrong++ == 0) {
    c.first_wrong = "bound " + std::to_string(int(kind)) + " = " + std::to_string(bound) + " above " +
                    std::to_string(least) + ", best " + std::to_string(best) + ", P";
    for (int32_t t : P) c.first_wrong += " " + std::to_string(t);
  }
}

// Node by node: every bound the search works out (with a probe, all of them
// for every partial order it reaches) is at most the smallest single-precision
// total of the orders that complete the partial order, found by scoring all
// of them; and the answer is the brute force's.
TEST_F(perm_tj_bound_test, every_bound_is_at_most_the_totals_it_bounds) {
#ifdef __OPTIMIZE__
  const int32_t largest = 8;
  const int64_t least_seen = 1000;
#else
  // Up to 7 test markers reach fewer partial orders.
  const int32_t largest = 7;
  const int64_t least_seen = 500;
#endif
  std::mt19937 gen(2027u);
  std::array<int64_t, 3> seen{};
  const kind kinds[] = {kind::uniform,    kind::shuffled, kind::planted,     kind::coarse_grid,
                        kind::duplicated, kind::mirrored, kind::mixed_scale, kind::subnormal};
  struct size_case {
    int32_t ntest, k;
    bool job_mode;
  } sizes[] = {{4, 3, true}, {6, 2, true}, {6, 6, true}, {7, 20, true}, {8, 6, true}, {8, 3, false}};
  for (const auto& size : sizes) {
    if (size.ntest > largest) continue;
    const fp_mode_guard mode(size.job_mode);
    for (int32_t source = 0; source < int32_t(std::size(kinds)) + 4; ++source) {
      const auto corr = source < int32_t(std::size(kinds)) ? generate(kinds[source], size.k, size.ntest, gen)
                                                           : shuffled_like(source - 8, size.k, size.ntest, gen);
      SCOPED_TRACE(::testing::Message() << "source " << source << " ntest " << size.ntest << " k " << size.k
                                        << (size.job_mode ? " job mode" : " default mode"));
      probe_check check;
      check.ntest = size.ntest;
      int64_t all = 1;
      for (int32_t i = 2; i <= size.ntest; ++i) all *= i;
      check.totals.assign(size_t(all), 0.0f);
      order P(size_t(size.ntest));
      for (int32_t i = 0; i < size.ntest; ++i) P[size_t(i)] = i + 1;
      std::vector<float> ssq(size_t(size.k));
      do {
        check.totals[size_t(perm_tj_rank(size.ntest, P))] =
            perm_tj_score(corr, size.k, size.ntest, P, 1, std::numeric_limits<float>::infinity(), ssq);
      } while (std::next_permutation(P.begin(), P.end()));
      // The answer: the first smallest total among the ranks searched.
      float best = SSQ_START;
      int64_t best_rank = -1;
      for (int64_t rank = 0; rank < all / 2; ++rank) {
        if (best > check.totals[size_t(rank)]) best = check.totals[size_t(rank)], best_rank = rank;
      }

      const perm_tj_bound_probe probe{check_bound, &check};
      std::vector<float> ssq_best(size_t(size.k), SENTINEL_SSQ);
      order test_order(size_t(size.ntest), SENTINEL_ORDER);
      float ssq_g = SENTINEL_SSQ;
      perm_tj_stats stats;
      if (!perm_tj_bound(corr, size.k, size.ntest, ssq_best, ssq_g, test_order, 0, stats, &probe)) continue;
      EXPECT_EQ(check.wrong, 0) << check.first_wrong;
      EXPECT_EQ(std::bit_cast<uint32_t>(ssq_g), std::bit_cast<uint32_t>(best));
      if (best_rank >= 0) {
        order expected(size_t(size.ntest));
        perm_tj_unrank(int32_t(best_rank), size.ntest, expected);
        EXPECT_EQ(test_order, expected);
      }
      for (size_t i = 0; i < seen.size(); ++i) seen[i] += check.seen[i];
    }
  }
  // Each bound was checked, the ellipsoid bound at many partial orders.
  EXPECT_GT(seen[size_t(perm_tj_bound_kind::own)], least_seen);
  EXPECT_GT(seen[size_t(perm_tj_bound_kind::secant)], least_seen);
  EXPECT_GT(seen[size_t(perm_tj_bound_kind::joint)], least_seen);
}

// Denormals-are-zero without flush-to-zero (never the job's mode): a
// subnormal result is read as zero by the next operation, which the
// rounding analysis does not cover, so the bound declines and every order is
// scored.
TEST_F(perm_tj_bound_test, declines_denormals_are_zero_without_flush_to_zero) {
  std::mt19937 gen(8u);
  const int32_t ntest = 8, k = 6;
  const auto corr = generate(kind::shuffled, k, ntest, gen);
  const fp_mode_guard mode(false);
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | (1u << 6));
  perm_tj_stats stats;
  const outcome fast = run(route::fast, corr, k, ntest, &stats);
  const outcome expected = run(route::reference, corr, k, ntest);
  bool ran = true;
  run(route::forced_bound, corr, k, ntest, nullptr, &ran);
  _mm_setcsr(saved);
  EXPECT_FALSE(ran);
  EXPECT_EQ(stats.path, perm_tj_path::exhaustive);
  EXPECT_EQ(fast, expected);
}

}  // namespace
