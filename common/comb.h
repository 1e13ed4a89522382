// Subsets in lexicographic order, and the identity vector.
#pragma once

#include <cstdint>
#include <span>

// A(i) = i for i = 1..nset (A[0] = 1, ...); nothing is written when
// nset <= 0. A holds at least nset elements.
void i4vec_indicator(int32_t nset, std::span<int32_t> A);

// COMBA: a table of ncomb rows, stored column by column (row index fastest).
// 1-based (row, column) -> place in the vector:
//   COMBA: cell = (column - 1) * ncomb + (row - 1), from 0.
// Unchecked: the routines below only pass rows 1..ncomb and columns within
// the table's width.
inline int64_t comba_cell(int32_t ncomb, int32_t row, int32_t column) {
  return int64_t(column - 1) * ncomb + (row - 1);
}

// One step through the nsub-element subsets of 1..nset in lexicographic
// order. A subset is A(1) < A(2) < ... < A(nsub), A(1) in A[0].
//
// Calling protocol: set `done` to true and call; while `done` comes back
// false, A holds the next subset; the call that returns `done` true
// delivers no subset and leaves A as it was.
//
// - `done` true on entry: with nsub <= 0 nothing changes and `done` stays
//   true; otherwise A becomes 1, 2, ..., nsub and `done` false. nsub is not
//   compared with nset, so with nsub > nset the first subset is 1..nsub and
//   the next call finds no successor.
// - `done` false on entry, A holding a subset: A becomes its successor, or,
//   after nset - nsub + 1, ..., nset, `done` becomes true. With nsub <= 0
//   there is no subset to advance: `done` becomes true, A is not touched.
//
// A holds at least nsub elements (none are touched when nsub <= 0). The
// arithmetic cannot overflow for any nset, nsub and contents of A.
void comb_next(int32_t nset, int32_t nsub, std::span<int32_t> A, bool& done);

// Fills COMBA (ncomb x nsub, column by column, see comba_cell) with the
// nsub-element subsets of 1..nset in lexicographic order, one per row,
// COMBA(row, 1..nsub) = the subset.
//
// - ncomb = binomialcoeff(nset, nsub): every subset exactly once.
// - smaller ncomb: the first ncomb subsets.
// - larger ncomb: after the last subset one more row repeats it; the rows
//   after that are not written.
// - nsub <= 0 or ncomb <= 0: nothing is written (although there is one
//   empty subset).
// - nsub > nset: row 1, and row 2 when ncomb >= 2, hold 1..nsub.
//
// COMBA holds at least ncomb * nsub elements; nothing outside rows 1..ncomb
// is written.
void comb(int32_t nset, int32_t nsub, std::span<int32_t> COMBA, int32_t ncomb);
