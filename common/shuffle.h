// Shuffle of all cells of the working matrix, and the pair sort it uses.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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
// The keys of one call are reserved from the generator as one block (one
// indivisible step, random_reserve): with one thread they are the values of
// as many single draws, so the result is that of shuffle_reference, bit for
// bit; with several threads no other thread's draw falls between them.
void shuffle(std::span<float> DATA, int32_t datarows, int32_t n);

// Scratch of the shuffle that a caller keeps across calls, so that repeated
// shuffles of one size take no memory after the first: PAIRS 8 bytes per
// cell, COPY 4 bytes per cell (used by shuffle, not by shuffle_copy).
struct shuffle_scratch {
  std::vector<uint64_t> PAIRS;
  std::vector<float> COPY;
};

// As shuffle, with the caller's scratch.
void shuffle(std::span<float> DATA, int32_t datarows, int32_t n, shuffle_scratch& scratch);

// DATA = SOURCE shuffled: exactly what copying SOURCE into DATA and calling
// shuffle(DATA, datarows, n) gives, draws included, without the copy.
// SOURCE and DATA: datarows x n floats laid out as DATA above; they must not
// overlap. SOURCE is read only. Sizes and reports as shuffle; for a cell
// count of 0 DATA is left as it is.
void shuffle_copy(std::span<const float> SOURCE, std::span<float> DATA, int32_t datarows, int32_t n,
                  shuffle_scratch& scratch);

// The straightforward shuffle that the others are held to: one single draw
// per key, pairs of doubles sorted by shuffle_index_dlasrt, 20 bytes of
// scratch per cell taken for the call. Same arguments, results and reports
// as shuffle.
void shuffle_reference(std::span<float> DATA, int32_t datarows, int32_t n);

// shuffle_index_dlasrt's increasing sort on packed pairs: PAIRS[p] holds the
// key in its high 32 bits and the payload in its low 32 bits; keys compare
// as unsigned integers and the payload is carried along. The same ranges,
// pivots, comparisons and exchanges as shuffle_index_dlasrt('I', ...) on
// pairs whose keys are ordered as these are, so the same arrangement results,
// equal keys included: the shuffle sorts the generator's combined integers,
// which order the cells as their values do. No memory is taken.
void shuffle_index_sort_packed(std::span<uint64_t> PAIRS);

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
//       xerbla return, the job ends with exit status 1.
// D shorter than 2 * pair_count doubles is a runtime error report.
void shuffle_index_dlasrt(char ID, int32_t pair_count, std::span<double> D, int32_t& info);
