// Unit tests for common/pearsoncorrelation.cpp
#include "common/pearsoncorrelation.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "runtime/fp_mode.h"
#include "runtime/random.h"
#include "tests/support/test_random.h"

namespace {

// State of the generator after seeding with (1, 1) and five draws, and the
// fourth of those draws.
constexpr uint64_t STATE_AFTER_FIVE = 732249858u | (uint64_t(652912057u) << 32);
constexpr double FOURTH_DRAW = 0.3330855943785394;

void seed_one_one() { seed_generator(1, 1); }

// Computes the Pearson correlation in double with two passes: means first, then centred cross and
// square sums, so it avoids the cancellation of a one-pass sum. Since the means are double, each
// deviation is formed in double even though the inputs are float. A constant vector makes sxx or
// syy 0 and the result NaN or infinite, so it is only fed random normal data.
double reference_corr(const std::vector<float>& x, const std::vector<float>& y) {
  const size_t n = x.size();
  double xm = 0, ym = 0;
  for (size_t i = 0; i < n; ++i) xm += x[i], ym += y[i];
  xm /= double(n), ym /= double(n);
  double sxy = 0, sxx = 0, syy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxy += (x[i] - xm) * (y[i] - ym), sxx += (x[i] - xm) * (x[i] - xm), syy += (y[i] - ym) * (y[i] - ym);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Each expected value is compared bit for bit, so the cases pin down single-precision rounding
// rather than an approximate correlation.
TEST(pearsoncorrelation_test, computed_correlations) {
  const std::vector<float> ten_tenths(10, 0.1f);
  struct corr_case {
    const char* name;
    std::vector<float> x, y;
    float corr;
  } cases[] = {
      {"rising line", {1, 2, 3}, {2, 4, 6}, 1.0f},
      {"falling line", {1, 2, 3}, {6, 4, 2}, -1.0f},
      // sqrt(2) * sqrt(2) rounds to 1.9999999 in single precision.
      {"product of two square roots", {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}, 0.80000007f},
      // Ten 0.1f sum to 1.0000001: every deviation is -7.4505806e-9, not 0,
      // and the covariance of the vector with itself is positive.
      {"deviations from a rounded mean", ten_tenths, ten_tenths, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reseeding before every case lets the state check below compare against the seeded state
    // itself.
    seed_one_one();
    float corr = 0.0f;
    pearsoncorrelation(int32_t(c.x.size()), c.x, c.y, corr);
    EXPECT_EQ(corr, c.corr);
    // Seeding with (1, 1) sets both 32-bit halves of the state to 1; finding them unchanged shows
    // that a finite nonzero covariance returns without drawing from the generator.
    EXPECT_EQ(random_state(), 1u | (uint64_t(1) << 32)) << "no draw";
  }
}

TEST(pearsoncorrelation_test, nan_without_a_draw) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct nan_case {
    const char* name;
    int32_t datarows;
    std::vector<float> x, y;
  } cases[] = {
      {"nan in x", 3, {1, nan, 3}, {1, 2, 3}},
      {"nan in y", 3, {1, 2, 3}, {1, 2, nan}},
      {"infinity", 3, {1, inf, 3}, {1, 2, 3}},
      {"nan beside a uniform vector", 3, {5, 5, 5}, {1, nan, 3}},
      {"no rows", 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed_one_one();
    float corr = 0.0f;
    // With no rows, both vectors are empty and the result must still be NaN, not the drawn
    // near-zero value.
    pearsoncorrelation(c.datarows, c.x, c.y, corr);
    EXPECT_TRUE(std::isnan(corr)) << corr;
    EXPECT_EQ(random_state(), 1u | (uint64_t(1) << 32)) << "no draw";
  }
}

TEST(pearsoncorrelation_test, zero_covariance_draws_a_near_zero_value) {
  // Traced: (0.3330855943785394 - 0.5) * 1.0000000116860974e-7 is about -1.669e-8, which is
  // nonzero and below 5e-8 in magnitude, as the two checks after the loop require.
  const float near_zero = float((FOURTH_DRAW - 0.5) * 1.0000000116860974e-7);
  struct zero_case {
    const char* name;
    int32_t datarows;
    std::vector<float> x, y;
  } cases[] = {
      {"uniform test marker", 4, {5, 5, 5, 5}, {1, 3, 2, 4}},
      {"uniform reference marker", 3, {1, 2, 3}, {0.1f, 0.1f, 0.1f}},
      // The rounded mean of ten 0.1f gives equal nonzero deviations, whose
      // products with deviations summing to exactly 0 cancel.
      {"ten tenths against a centred vector", 10, std::vector<float>(10, 0.1f), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"negative count reads nothing", -2, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed_one_one();
    float corr = 0.0f;
    pearsoncorrelation(c.datarows, c.x, c.y, corr);
    EXPECT_EQ(corr, near_zero);
    // Every case, including the negative row count, leaves the state five draws past the seed, so
    // each one consumes the same draws before using the fourth.
    EXPECT_EQ(random_state(), STATE_AFTER_FIVE);
  }
  EXPECT_NE(near_zero, 0.0f);
  EXPECT_LT(std::fabs(near_zero), 5.0e-8f);
}

TEST(pearsoncorrelation_test, flushed_products_take_the_near_zero_path) {
  // The deviations are +-5e-21: their products are subnormal and flush to 0
  // in the job's floating-point mode.
  const std::vector<float> x = {0.0f, 1e-20f}, y = {0.0f, 1e-20f};
  // MXCSR is saved before switching to the job's mode and restored before any expectation runs, so
  // flush-to-zero never leaks into later tests, even if an expectation fails.
  const unsigned saved = _mm_getcsr();
  set_fp_mode();
  seed_one_one();
  float corr = 0.0f;
  // With means of 5e-21, each deviation is about 5e-21, and each product is about 2.5e-41, below
  // FLT_MIN (about 1.18e-38), so the mode flushes it to 0.
  pearsoncorrelation(2, x, y, corr);
  _mm_setcsr(saved);
  EXPECT_EQ(random_state(), STATE_AFTER_FIVE);
  EXPECT_LT(std::fabs(corr), 5.0e-8f);
}

TEST(pearsoncorrelation_test, random_vectors_match_double_reference) {
  const unsigned seed = 3141u;
  std::mt19937 gen(seed);
  std::normal_distribution<float> value(10.0f, 3.0f);
  for (int32_t n : {2, 3, 17, 200}) {
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
      // y is half of x plus independent noise of the same spread, so the true correlation is about
      // 0.5 / sqrt(1.25), roughly 0.45: clearly positive but far from 1.
      for (int32_t i = 0; i < n; ++i) x[size_t(i)] = value(gen), y[size_t(i)] = 0.5f * x[size_t(i)] + value(gen);
      float corr = 0.0f;
      pearsoncorrelation(n, x, y, corr);
      // The 2e-5 tolerance absorbs single-precision accumulation over up to 200 rows, and the
      // message gives the seed, n and rep needed to replay a failure.
      ASSERT_NEAR(corr, reference_corr(x, y), 2e-5) << "seed " << seed << " n " << n << " rep " << rep;
    }
  }
}

}  // namespace
