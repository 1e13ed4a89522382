// Correlation table of test markers against reference markers over the data as read.
#pragma once

#include <cstdint>
#include <span>

// computedistance: CORRDATA(i, j) = pearsoncorrelation of column TESTSET(i)
// with column REFSET(j) of RAWDATA, for i = 1..ntest (outer loop) and
// j = 1..k (inner loop), ntest = n - k. The calls run in that order, which
// fixes the order in which near-zero correlations take their draws.
//
// RAWDATA: datarows x n single-precision reals stored marker by marker;
//   cell (row i, column c) = marker_cell(datarows, i, c), 1-based.
// REFSET: k column numbers (1-based, [j - 1] = REFSET(j)).
// TESTSET: ntest column numbers.
// CORRDATA: ntest x k reals, the layout of CORRMATRIX:
//   cell (i, j) = corr_cell(ntest, i, j), test marker index fastest.
//
// ntest <= 0 or k <= 0: nothing is computed and CORRDATA is not touched.
// Runtime error report (fatal), raised before the pair that needs it is
// computed: a column number outside 1..n, datarows below 1, or an array
// shorter than its extent.
void computedistance(std::span<const float> RAWDATA, std::span<const int32_t> REFSET, std::span<const int32_t> TESTSET,
                     int32_t n, int32_t k, int32_t datarows, std::span<float> CORRDATA);
