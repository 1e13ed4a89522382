// Subsets in lexicographic order, and the identity vector.
#pragma once

#include <cstdint>
#include <span>

// A(i) = i for i = 1..nset (A[0] = 1, ...); nothing is written when
// nset <= 0. A holds at least nset elements.
void i4vec_indicator(int32_t nset, std::span<int32_t> A);
