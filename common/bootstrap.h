// Bootstrap resampling of the working matrix.
#pragma once

#include <cstdint>
#include <span>

// Resamples DATA in place by drawing with replacement. Visits the cells in
// cell-number order (data rows outer, markers inner); cell (i, j) takes the
// value DATA(r, c) as it was on entry, where
//   mode > 0: r is drawn, c = j          (one draw per cell; the job's mode 1)
//   mode = 0: r is drawn, then c drawn   (two draws per cell)
//   mode < 0: r = i, c is drawn          (one draw per cell)
// A drawn data row is r = u * datarows truncated toward zero and a drawn
// marker c = u * n truncated, each from one single draw u of random_number;
// a result equal to the count becomes the last index.
//   DATA: datarows x n floats stored marker by marker, addressed from 0:
//         value of marker j in data row i at j * datarows + i. Rewritten in
//         place only after every cell has been drawn.
// With datarows or n at 0 or below there is no cell: nothing is drawn and
// DATA is unchanged. DATA shorter than datarows * n is a runtime error
// report. The scratch (4 bytes per cell) lives on the heap.
void bootstrap(std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode);
