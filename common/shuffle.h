// Shuffle of all cells of the working matrix, and the pair sort it uses.
#pragma once

#include <cstdint>
#include <span>

// Permutes all cells of DATA at random: every value may land in any data row
// and under any marker. One key per cell is drawn from the process-wide
// generator (random_number), one at a time in cell-number order; the pairs
// (key, cell number) are sorted by increasing key with shuffle_index_dlasrt,
// and cell j of the result takes the value of the cell whose key is the
// (j + 1)-th smallest. Every value of DATA ends up in exactly one cell, bit
// for bit.
//   DATA: datarows x n floats stored marker by marker, addressed from 0:
//         value of marker j in data row i at j * datarows + i; cells are
//         numbered row by row, cell = i * n + j. Rewritten in place.
// A cell count datarows * n of 0 draws nothing and leaves DATA alone. A
// negative cell count, a positive one from two negative counts, or one
// outside the 32-bit range goes to the sort as a negative pair count, whose
// argument report ends the job before any draw. DATA shorter than
// datarows * n is a runtime error report. The scratch (20 bytes per cell)
// lives on the heap.
void shuffle(std::span<float> DATA, int32_t datarows, int32_t n);

// Sorts pairs of doubles by their first element, the key, moving whole
// pairs; the second element is carried along and never looked at. An
// insertion sort for ranges of up to 21 pairs, a median-of-three quicksort
// with an explicit stack of 32 ranges above that. Not stable. Keys are
// compared with ordered comparisons (a comparison with a NaN is false).
//   ID: 'I' or 'i' increasing, 'D' or 'd' decreasing.
//   D:  pair_count pairs stored one after the other, key first: pair p
//       (from 1) has its key at D[2 * (p - 1)] and its payload right after.
//   info: 0 for legal arguments; -1 for another ID, -2 for a negative
//       pair_count with a legal ID. An illegal argument is reported by
//       LAPACK's xerbla (" ** On entry to DLASRT parameter number  1 had an
//       illegal value", on standard output) which ends the job; should that
//       xerbla return, the job ends with stop_failure.
// D shorter than 2 * pair_count doubles is a runtime error report.
void shuffle_index_dlasrt(char ID, int32_t pair_count, std::span<double> D, int32_t& info);
