// Order search examples and helpers shared by the tests of its routes.
#pragma once

#include <cstdint>
#include <vector>

using order = std::vector<int32_t>;

// What a search writes into outputs that it does not take an order for:
// nothing, so they keep these.
constexpr int32_t SENTINEL_ORDER = -7;
constexpr float SENTINEL_SSQ = -7.0f;

// Sets the floating-point mode for a test body and restores the caller's
// mode afterwards: the job's (flush-to-zero, denormals-are-zero) by default,
// or the processor's default mode in which subnormals take part.
class fp_mode_guard {
 public:
  explicit fp_mode_guard(bool job_mode = true);
  ~fp_mode_guard();
  fp_mode_guard(const fp_mode_guard&) = delete;
  fp_mode_guard& operator=(const fp_mode_guard&) = delete;

 private:
  unsigned saved_;
};

// One search and its expected outputs, with SENTINEL_* where nothing is
// written. CORR: ntest x k, test marker fastest.
struct search_example {
  const char* name;
  int32_t k, ntest;
  std::vector<float> corr;
  float ssq_g;
  order test_order;
  std::vector<float> ssq_best;
  // False where only a shortcut can finish the search (10^18 orders): the
  // straightforward search is not run on it.
  bool every_order_within_reach;
};

// Examples that every route of the order search must answer alike, in the
// job's floating-point mode: the first orders, ties, k = 0, ntest 0 and 1,
// constant columns, NaN and infinite correlations, and searches of twenty
// test markers that only a shortcut can finish.
std::vector<search_example> search_examples();
