// Tables of exchanges between the reference set and the test items.
#pragma once

#include <cstdint>
#include <span>

// Fills COMBA (ncomb x k, column by column, see comba_cell in common/comb.h)
// with the reference set 1..k and the sets obtained from it by exchanging
// reference members for test items k + 1..nset. Each row lists k item
// numbers by position: position p holds p (the member kept) or the test
// item that replaces it.
//
// - Row 1 is 1, 2, ..., k.
// - Then, for exchange sizes i = imin..imax in increasing order, one row per
//   pair (positions, items): the i-subsets of positions 1..k in
//   lexicographic order (outer), and for each of them the i-subsets of the
//   test items in lexicographic order (inner); the q-th smallest exchanged
//   position receives the q-th smallest chosen test item. Size i gives
//   binomialcoeff(k, i) * binomialcoeff(nset - k, i) rows.
// - Sizes i <= 0 and i > min(k, nset - k) have no exchanges and add no row.
//   Nothing is written for imax < imin beyond row 1.
// - Writing stops when the table is full (after row ncomb); with ncomb <= 0
//   nothing is written at all.
//
// With imin >= 1 and ncomb = comb_part_enum(nset, k, imin, imax), every row
// is written exactly once. With imin <= 0 comb_part_enum counts one row more
// (the empty exchange) than is written: the last row is left as it was.
//
// COMBA holds at least ncomb * k elements; nothing outside rows 1..ncomb is
// written.
void comb_part(int32_t nset, int32_t k, int32_t imin, int32_t imax, std::span<int32_t> COMBA, int32_t ncomb);
