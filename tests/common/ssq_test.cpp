// Unit tests for common/ssq.cpp
#include "common/ssq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "common/linfit.h"

namespace {

using order = std::vector<int32_t>;

struct batch_result {
  std::vector<float> ssq_best;  // block_count x k, block fastest
  std::vector<float> ssq_g;
  std::vector<int32_t> test_order;  // block_count x ntest, block fastest
};

batch_result run_batch(const std::vector<float>& stack, int32_t block_count, int32_t k, int32_t ntest) {
  const size_t blocks = size_t(std::max(block_count, 0));
  batch_result r{std::vector<float>(blocks * size_t(std::max(k, 0)), -7.0f), std::vector<float>(blocks, -7.0f),
                 std::vector<int32_t>(blocks * size_t(std::max(ntest, 0)), -7)};
  ssq(stack, block_count, k, ntest, r.ssq_best, r.ssq_g, r.test_order);
  return r;
}

order order_of(const batch_result& r, int32_t block_count, int32_t ntest, int32_t b) {
  order o;
  for (int32_t i = 0; i < ntest; ++i) o.push_back(r.test_order[size_t(i * block_count + b)]);
  return o;
}

// Stacks single-block matrices (each ntest x k, test marker fastest) into
// the column-by-column layout of a stack.
std::vector<float> stack_blocks(const std::vector<std::vector<float>>& blocks, int32_t k, int32_t ntest) {
  const auto count = int32_t(blocks.size());
  std::vector<float> stack(size_t(count * ntest * k));
  for (int32_t b = 0; b < count; ++b)
    for (int32_t c = 0; c < k; ++c)
      for (int32_t t = 0; t < ntest; ++t)
        stack[size_t(c * count * ntest + b * ntest + t)] = blocks[size_t(b)][size_t(c * ntest + t)];
  return stack;
}

TEST(ssq_test, first_best_order_of_one_block) {
  // Totals in enumeration order: 1.5, 0, 0, 1.5, 1.5, 1.5.
  const auto r = run_batch({0.5f, 0.75f, 0.25f}, 1, 1, 3);
  EXPECT_EQ(r.test_order, (order{2, 1, 3}));
  EXPECT_EQ(r.ssq_g, std::vector<float>{0.0f});
  EXPECT_EQ(r.ssq_best, std::vector<float>{0.0f});
}

// A block whose correlations lie on a line along `target` gives total 0 to
// that order and to its reverse only; the tie goes to whichever of the two
// the enumeration meets first.
std::vector<float> line_along(const order& target) {
  std::vector<float> corr(target.size());
  for (size_t i = 0; i < target.size(); ++i) corr[size_t(target[i] - 1)] = 0.125f * float(i + 1);
  return corr;
}

TEST(ssq_test, every_order_is_visited_in_countdown_order) {
  // ntest = 3 visits 1 2 3, 2 1 3, 3 1 2, 1 3 2, 2 3 1, 3 2 1.
  const std::vector<order> targets = {{3, 2, 1}, {3, 1, 2}, {2, 3, 1}, {1, 2, 3}};
  const std::vector<order> firsts = {{1, 2, 3}, {2, 1, 3}, {1, 3, 2}, {1, 2, 3}};
  std::vector<std::vector<float>> blocks;
  for (const auto& t : targets) blocks.push_back(line_along(t));
  const auto r = run_batch(stack_blocks(blocks, 1, 3), 4, 1, 3);
  for (int32_t b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(order_of(r, 4, 3, b), firsts[size_t(b)]);
    EXPECT_EQ(r.ssq_g[size_t(b)], 0.0f);
  }

  // ntest = 4: one block per order; each finds its line (or the reverse).
  order p = {1, 2, 3, 4};
  blocks.clear();
  std::vector<order> all;
  do {
    all.push_back(p);
    blocks.push_back(line_along(p));
  } while (std::next_permutation(p.begin(), p.end()));
  const auto r4 = run_batch(stack_blocks(blocks, 1, 4), 24, 1, 4);
  for (int32_t b = 0; b < 24; ++b) {
    SCOPED_TRACE(::testing::PrintToString(all[size_t(b)]));
    order reversed(all[size_t(b)].rbegin(), all[size_t(b)].rend());
    const order found = order_of(r4, 24, 4, b);
    EXPECT_TRUE(found == all[size_t(b)] || found == reversed) << ::testing::PrintToString(found);
    EXPECT_EQ(r4.ssq_g[size_t(b)], 0.0f);
  }
  // 4 3 2 1 comes ninth, after the identity.
  EXPECT_EQ(order_of(r4, 24, 4, 23), (order{1, 2, 3, 4}));
}

TEST(ssq_test, edge_sizes) {
  struct edge_case {
    const char* name;
    std::vector<float> stack;
    int32_t block_count, k, ntest;
    std::vector<float> ssq_best, ssq_g;
    order test_order;
  } cases[] = {
      {"no test marker", {}, 2, 1, 0, {-7.0f, -7.0f}, {-7.0f, -7.0f}, {}},
      {"negative ntest", {}, 1, 1, -2, {-7.0f}, {-7.0f}, {}},
      {"no block", {}, 0, 1, 3, {}, {}, {}},
      {"no reference marker", {}, 2, 0, 3, {}, {0.0f, 0.0f}, {1, 1, 2, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_batch(c.stack, c.block_count, c.k, c.ntest);
    EXPECT_EQ(r.ssq_best, c.ssq_best);
    EXPECT_EQ(r.ssq_g, c.ssq_g);
    EXPECT_EQ(r.test_order, c.test_order);
  }
}

TEST(ssq_test, nan_first_total_keeps_the_identity) {
  // One test marker: every fit of one point is NaN. A constant column: every
  // order's fit is NaN.
  const auto one = run_batch({0.3f, 0.6f}, 2, 1, 1);
  EXPECT_EQ(one.test_order, (order{1, 1}));
  EXPECT_TRUE(std::isnan(one.ssq_g[0]) && std::isnan(one.ssq_g[1]));
  EXPECT_TRUE(std::isnan(one.ssq_best[0]) && std::isnan(one.ssq_best[1]));

  const auto flat = run_batch({0.1f, 0.9f, 0.4f, 0.5f, 0.5f, 0.5f}, 1, 2, 3);
  EXPECT_EQ(flat.test_order, (order{1, 2, 3}));
  EXPECT_TRUE(std::isnan(flat.ssq_g[0]));
}

float total_of(const std::vector<float>& corr, int32_t k, const order& p) {
  const auto ntest = int32_t(p.size());
  std::vector<float> positions, column(p.size());
  for (int32_t i = 1; i <= ntest; ++i) positions.push_back(float(i));
  float total = 0.0f;
  for (int32_t r = 0; r < k; ++r) {
    for (int32_t i = 0; i < ntest; ++i) column[size_t(i)] = corr[size_t(r * ntest + p[size_t(i)] - 1)];
    float fit = 0.0f;
    linfit(column, positions, ntest, fit);
    total += fit;
  }
  return total;
}

// Random blocks: each block's minimum equals the brute-force minimum over all
// orders, its order gives that total, and a block alone gives the same.
TEST(ssq_test, blocks_match_brute_force_and_stand_alone) {
  const unsigned seed = 4242u;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int32_t ntest = 2; ntest <= 6; ++ntest) {
    const int32_t k = 1 + ntest % 3;
    const int32_t block_count = 3;
    std::vector<std::vector<float>> blocks(size_t(block_count), std::vector<float>(size_t(ntest * k)));
    for (auto& block : blocks)
      for (auto& v : block) v = uniform(gen);
    blocks[2] = blocks[0];
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " ntest " << ntest << " k " << k);
    const auto r = run_batch(stack_blocks(blocks, k, ntest), block_count, k, ntest);
    for (int32_t b = 0; b < block_count; ++b) {
      const auto& block = blocks[size_t(b)];
      order p(static_cast<size_t>(ntest));
      for (int32_t i = 0; i < ntest; ++i) p[size_t(i)] = i + 1;
      float best = std::numeric_limits<float>::infinity();
      do best = std::min(best, total_of(block, k, p));
      while (std::next_permutation(p.begin(), p.end()));
      const order found = order_of(r, block_count, ntest, b);
      EXPECT_EQ(r.ssq_g[size_t(b)], best) << "block " << b;
      EXPECT_EQ(total_of(block, k, found), best) << "block " << b;
      EXPECT_EQ(std::set<int32_t>(found.begin(), found.end()).size(), size_t(ntest));

      const auto alone = run_batch(block, 1, k, ntest);
      EXPECT_EQ(alone.test_order, found) << "block " << b;
      EXPECT_EQ(alone.ssq_g[0], r.ssq_g[size_t(b)]);
      for (int32_t c = 0; c < k; ++c) EXPECT_EQ(alone.ssq_best[size_t(c)], r.ssq_best[size_t(c * block_count + b)]);
    }
    EXPECT_EQ(order_of(r, block_count, ntest, 2), order_of(r, block_count, ntest, 0)) << "equal blocks";
  }
}

TEST(ssq_test, sizes_beyond_the_enumeration_are_a_runtime_error) {
  std::vector<float> stack(21 * 101), out(101);
  std::vector<int32_t> order_out(21 * 2);
  EXPECT_EXIT(ssq(stack, 1, 1, 21, out, out, order_out), testing::ExitedWithCode(2), "ntest = 21");
}

// k has no bound of its own: 101 copies of one block's column score 101
// times that column's fits, and the first best order stays.
TEST(ssq_test, more_reference_markers_than_markers_in_a_job) {
  const int32_t k = 101;
  std::vector<float> stack;
  for (int32_t c = 0; c < k; ++c) stack.insert(stack.end(), {0.5f, 0.75f, 0.25f});
  const auto r = run_batch(stack, 1, k, 3);
  EXPECT_EQ(r.test_order, (order{2, 1, 3}));
  EXPECT_EQ(r.ssq_g, std::vector<float>{0.0f});
  EXPECT_EQ(r.ssq_best, std::vector<float>(size_t(k), 0.0f));
}

}  // namespace
