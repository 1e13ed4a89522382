// Pearson correlation of two marker vectors, with a near-zero value for a zero covariance.
#pragma once

#include <cstdint>
#include <span>

// pearsoncorrelation: the Pearson correlation of X and Y with the population
// normalisation (division by the number of values).
//
// X, Y: at least datarows single-precision reals each, 0-based, read only
// (the caller passes a test marker's and a reference marker's column).
// CORR: written, and nothing else.
//
// Single-precision arithmetic throughout, each sum from 0 in index order:
//   N = float(datarows); xm = sum(X)/N; ym = sum(Y)/N
//   cov = sum((X-xm)*(Y-ym))/N; varx = sum((X-xm)^2)/N; vary likewise
//   CORR = cov / (sqrt(varx) * sqrt(vary))   (not clamped, variances not tested)
// When cov compares equal to zero (either sign; a NaN does not), CORR is a
// near-zero value instead: five values u1..u5 are drawn from the process-wide
// generator, reserved as one block (with one thread the values of two
// two-value draws and a single draw) and
// CORR = float((u4 - 0.5) * double(1.0e-7f)), between about -5e-8 and 5e-8
// and never 0.
// datarows = 0 reads nothing and gives NaN without a draw; datarows < 0 reads
// nothing and gives the near-zero value. A NaN or infinity in either vector
// gives NaN without a draw. Nothing is reported; no heap memory is taken.
void pearsoncorrelation(int32_t datarows, std::span<const float> X, std::span<const float> Y, float& CORR);
