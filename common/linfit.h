// Least-squares straight line through a set of points: residual sum of squares.
#pragma once

#include <cstdint>
#include <span>

// linfit: fits y = a + b*x by least squares through the npoints pairs
// (X[i], Y[i]), i = 0..npoints-1, and writes only the line's residual sum of
// squares to SSQ_FIT.
//
// X, Y: at least npoints single-precision reals each, 0-based; read only.
// The line is always y on x: Y is the ordinate. The order search passes a
// reference marker's correlations in the order being scored as X and the
// positions 1, 2, ..., npoints as Y.
//
// Arithmetic: every operation is one single-precision operation rounded to
// nearest (no wider intermediate, no fused multiply-add, true divisions);
// each sum starts at 0 and adds its terms in index order:
//   xm = sum(X)/N, ym = sum(Y)/N, N = float(npoints)
//   Sxy = sum((X-xm)*(Y-ym)), Sxx = sum((X-xm)*(X-xm))
//   b = Sxy/Sxx, a = ym - xm*b
//   SSQ_FIT = sum(R*R) with R = (Y - a) - b*X
// npoints <= 0: SSQ_FIT = 0 and neither vector is read.
// There is no guard for Sxx = 0 (one point, or an abscissa without spread):
// the slope is then NaN or infinite and SSQ_FIT is NaN for finite input.
// Nothing is reported; the routine keeps no state and takes no heap memory.
void linfit(std::span<const float> X, std::span<const float> Y, int32_t npoints, float& SSQ_FIT);

// The fit itself, shared by linfit and linfit_reporting so that both give the
// same SSQ_FIT bit for bit: also writes the intercept a and the slope b
// (NaN for npoints <= 0: the means are 0/N and the slope 0/0).
void linfit_line(std::span<const float> X, std::span<const float> Y, int32_t npoints, float& SSQ_FIT, float& intercept,
                 float& slope);
