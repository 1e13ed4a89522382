// The binomial coefficient.
#pragma once

#include <cstdint>

// value = binomial(nset, nsub), the number of nsub-element subsets of an
// nset-element set: 0 when nsub < 0 or nsub > nset (so always 0 for
// nset < 0), 1 when nsub = 0 or nsub = nset.
//
// The result is exact whenever the coefficient fits in 32 bits, e.g. every
// nsub for nset <= 33 and binomial(34, 17) is the first that does not; a
// coefficient beyond 2,147,483,647 saturates to 2,147,483,647. The
// arithmetic is carried out in 64 bits and cannot overflow.
void binomialcoeff(int32_t nset, int32_t nsub, int32_t& value);
