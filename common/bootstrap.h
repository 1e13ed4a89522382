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
// The draws of one call are reserved from the generator as one block (one
// indivisible step, random_reserve): with one thread they are the values of
// as many single draws in cell-number order, so the result is that of
// bootstrap_reference, bit for bit; with several threads no other thread's
// draw falls between them.
void bootstrap(std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode);

// DATA = SOURCE bootstrapped: exactly what copying SOURCE into DATA and
// calling bootstrap(DATA, datarows, n, mode) gives, draws included, without
// the copy and the scratch. SOURCE and DATA: datarows x n floats laid out as
// DATA above; they must not overlap. SOURCE is read only. With no cell DATA
// is left as it is. Takes no memory. In mode > 0 the cells are filled marker
// by marker, each marker's draws computed from the reserved block by a
// stride of n steps, so that the reads stay within one marker's column.
void bootstrap_copy(std::span<const float> SOURCE, std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode);

// The straightforward bootstrap that the others are held to: one single
// draw per index, in cell-number order. Same arguments, results and reports
// as bootstrap.
void bootstrap_reference(std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode);
