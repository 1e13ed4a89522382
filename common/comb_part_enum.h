// The number of rows of a reference/test exchange table.
#pragma once

#include <cstdint>

// count = 1 + sum over i = imin..imax of
//         binomialcoeff(k, i) * binomialcoeff(nset - k, i),
// the size of comb_part's table for the same arguments: row 1, the reference
// set 1..k itself, plus every exchange of i of the k reference members for
// i of the nset - k test items. count = 1 when imax < imin. Sizes i < 0 and
// i > min(k, nset - k) have no exchanges and add nothing; i = 0 adds 1 (the
// empty exchange), a row that comb_part does not write.
//
// A sum beyond 2,147,483,647 saturates to 2,147,483,647 (as do the
// coefficients, see binomialcoeff); the arithmetic is carried out in 64 bits
// and cannot overflow.
void comb_part_enum(int32_t nset, int32_t k, int32_t imin, int32_t imax, int32_t& count);
