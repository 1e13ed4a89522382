// Least-squares straight line through a set of points: residual sum of squares.
#include "common/linfit.h"

#include <limits>

void linfit(std::span<const float> X, std::span<const float> Y, int32_t npoints, float& SSQ_FIT) {
  float intercept = 0.0f;
  float slope = 0.0f;
  linfit_line(X, Y, npoints, SSQ_FIT, intercept, slope);
}

void linfit_line(std::span<const float> X, std::span<const float> Y, int32_t npoints, float& SSQ_FIT, float& intercept,
                 float& slope) {
  if (npoints <= 0) {
    SSQ_FIT = 0.0f;
    intercept = std::numeric_limits<float>::quiet_NaN();
    slope = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  const size_t count = size_t(npoints);
  const float n = float(npoints);

  // Every sum stays a plain single-precision sum in index order: the order
  // search compares totals down to their last bit, so the rounding of each
  // step is part of the result.
  float sum_x = 0.0f;
  float sum_y = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    sum_x += X[i];
    sum_y += Y[i];
  }
  const float xm = sum_x / n;
  const float ym = sum_y / n;

  float sxy = 0.0f;
  float sxx = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const float dx = X[i] - xm;
    const float dy = Y[i] - ym;
    sxy += dx * dy;
    sxx += dx * dx;
  }
  const float b = sxy / sxx;
  const float a = ym - xm * b;
  intercept = a;
  slope = b;

  // Each residual is rounded to single precision before it is squared, as if
  // it were stored in a residual vector; keeping it in a register needs no
  // storage that grows with npoints.
  float ssq = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const float r = (Y[i] - a) - b * X[i];
    ssq += r * r;
  }
  SSQ_FIT = ssq;
}
