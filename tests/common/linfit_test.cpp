// Unit tests for common/linfit.cpp
#include "common/linfit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Least squares in double precision, for a tolerance check of the formulas.
double reference_ssq(const std::vector<float>& x, const std::vector<float>& y) {
  // Two passes in double: the means first, then the centred sums Sxy and Sxx, the slope b =
  // Sxy/Sxx and the intercept a = ym - xm*b, then the squared residuals. When every x is equal,
  // sxx is 0 and the result is not finite.
  const size_t n = x.size();
  double xm = 0, ym = 0;
  for (size_t i = 0; i < n; ++i) xm += x[i], ym += y[i];
  xm /= double(n), ym /= double(n);
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < n; ++i) sxy += (x[i] - xm) * (y[i] - ym), sxx += (x[i] - xm) * (x[i] - xm);
  const double b = sxy / sxx, a = ym - xm * b;
  double ssq = 0;
  for (size_t i = 0; i < n; ++i) ssq += (y[i] - a - b * x[i]) * (y[i] - a - b * x[i]);
  return ssq;
}

// The expectations are exact and traced by hand. For x {1,2,3} and y {1,3,2}: xm = ym = 2, Sxy = 1
// and Sxx = 2, so b = 0.5 and a = 1. The residuals are -0.5, 1 and -0.5, giving ssq 1.5. For y
// {2,6,4}: b = 1 and a = 2, the residuals are -1, 2 and -1, and ssq is 6.
TEST(linfit_test, worked_examples) {
  const float near_09 = 0.9f;
  struct fit_case {
    const char* name;
    std::vector<float> x, y;
    float ssq;
  } cases[] = {
      {"three points", {1, 2, 3}, {1, 3, 2}, 1.5f},
      {"exact line", {0.25f, 0.5f, 0.75f}, {1, 2, 3}, 0.0f},
      // The computed mean of three 0.9f lies one unit in the last place
      // below 0.9f: Sxx > 0, Sxy = 0, the horizontal line through ym = 2.
      {"abscissa without spread in its mean", {near_09, near_09, near_09}, {1, 2, 3}, 2.0f},
      // The line is y on x: swapping the vectors changes the fit.
      {"y on x", {1, 2, 3}, {2, 6, 4}, 6.0f},
      {"same points, axes swapped", {2, 6, 4}, {1, 2, 3}, 1.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1 so that a call which never writes ssq fails every case.
    float ssq = -1.0f;
    linfit(c.x, c.y, int32_t(c.x.size()), ssq);
    EXPECT_EQ(ssq, c.ssq);
  }
}

TEST(linfit_test, four_point_fit_in_single_precision) {
  const std::vector<float> x = {-0.74f, -0.52f, 0.62f, 0.86f};
  const std::vector<float> y = {1, 2, 3, 4};
  float ssq = 0.0f;
  linfit(x, y, 4, ssq);
  // Two tolerance checks come first: one against a stored value and one against the
  // double-precision reference.
  EXPECT_NEAR(ssq, 0.4293486f, 2e-7f);
  EXPECT_NEAR(ssq, reference_ssq(x, y), 1e-6);

  // Every step rounded to float, in the documented order: bit-identical.
  const float n = 4.0f;
  // The recomputation keeps float for every step and index order for every sum, so the EXPECT_EQ
  // below holds only if linfit rounds at the same points.
  float sx = 0, sy = 0;
  for (int i = 0; i < 4; ++i) sx += x[i], sy += y[i];
  const float xm = sx / n, ym = sy / n;
  float sxy = 0, sxx = 0;
  for (int i = 0; i < 4; ++i) sxy += (x[i] - xm) * (y[i] - ym), sxx += (x[i] - xm) * (x[i] - xm);
  const float b = sxy / sxx, a = ym - xm * b;
  float expected = 0;
  for (int i = 0; i < 4; ++i) {
    // The residual is grouped as (y - a) - b*x; grouping it another way can change the last bit.
    const float r = (y[i] - a) - b * x[i];
    expected += r * r;
  }
  EXPECT_EQ(ssq, expected);
}

// One point, or equal x whose float mean is exact, gives Sxx = 0 and b = 0/0. A NaN x spreads
// through the mean into every sum.
TEST(linfit_test, degenerate_abscissa_gives_nan) {
  struct nan_case {
    const char* name;
    std::vector<float> x, y;
  } cases[] = {
      {"one point", {0.3f}, {1}},
      {"equal abscissae whose mean is exact", {0.5f, 0.5f, 0.5f}, {1, 2, 3}},
      {"nan abscissa", {0.1f, std::numeric_limits<float>::quiet_NaN(), 0.3f}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    float ssq = 0.0f;
    linfit(c.x, c.y, int32_t(c.x.size()), ssq);
    EXPECT_TRUE(std::isnan(ssq)) << ssq;
  }
}

// With npoints 0 or negative, nothing is read from the empty vectors. ssq becomes +0, neither -0
// nor the -1 put in.
TEST(linfit_test, no_points_reads_nothing) {
  for (int32_t npoints : {0, -3}) {
    SCOPED_TRACE(npoints);
    float ssq = -1.0f;
    linfit({}, {}, npoints, ssq);
    EXPECT_EQ(ssq, 0.0f);
    EXPECT_FALSE(std::signbit(ssq));
  }
}

TEST(linfit_test, random_fits_match_double_reference) {
  const unsigned seed = 20240611u;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> corr(-1.0f, 1.0f);
  // The fixed seed makes a failure repeatable. x is uniform in [-1, 1) and y counts 1 to n; the
  // tolerance is 1e-4 relative plus 1e-4 absolute.
  for (int32_t n : {2, 3, 5, 8, 12, 20}) {
    for (int rep = 0; rep < 50; ++rep) {
      std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) x[size_t(i)] = corr(gen), y[size_t(i)] = float(i + 1);
      float ssq = 0.0f;
      linfit(x, y, n, ssq);
      const double ref = reference_ssq(x, y);
      ASSERT_NEAR(ssq, ref, 1e-4 * (1.0 + ref)) << "seed " << seed << " n " << n << " rep " << rep;
    }
  }
}

}  // namespace
