// Pearson correlation of two marker vectors, with a near-zero value for a zero covariance.
#include "common/pearsoncorrelation.h"

#include <array>
#include <cmath>
#include <string>

#include "runtime/random.h"
#include "runtime/stop.h"

namespace {

// The scale is the single-precision 1.0e-7 widened, 1.0000000116860974e-7,
// not the double nearest 1.0e-7.
constexpr double NEAR_ZERO_SCALE = double(1.0e-7f);

}  // namespace

void pearsoncorrelation(int32_t datarows, std::span<const float> X, std::span<const float> Y, float& CORR) {
  const size_t count = datarows > 0 ? size_t(datarows) : 0;
  if (X.size() < count || Y.size() < count) {
    fatal("pearsoncorrelation: a marker vector holds fewer than datarows = " + std::to_string(datarows) + " values");
  }
  const float n = float(datarows);

  float sum_x = 0.0f;
  float sum_y = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    sum_x += X[i];
    sum_y += Y[i];
  }
  const float xm = sum_x / n;
  const float ym = sum_y / n;

  // The deviations and their products are recomputed from the data instead
  // of kept in scratch vectors; each is rounded to single precision exactly
  // as a stored element would be, and every sum keeps its own index order.
  float sum_xy = 0.0f;
  float sum_xx = 0.0f;
  float sum_yy = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const float xdev = X[i] - xm;
    const float ydev = Y[i] - ym;
    sum_xy += xdev * ydev;
    sum_xx += xdev * xdev;
    sum_yy += ydev * ydev;
  }
  const float covariance = sum_xy / n;

  if (covariance == 0.0f) {
    // The five values are reserved as one block: with one thread they are the
    // values of the two two-value draws and the single draw, in order; with
    // several, no other thread's draw falls between them.
    std::array<double, 5> u;
    random_number_block(u);
    CORR = float((u[3] - 0.5) * NEAR_ZERO_SCALE);
    return;
  }
  const float variance_x = sum_xx / n;
  const float variance_y = sum_yy / n;
  CORR = covariance / (std::sqrt(variance_x) * std::sqrt(variance_y));
}
