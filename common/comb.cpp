// Subsets in lexicographic order, and the identity vector.
#include "common/comb.h"

void i4vec_indicator(int32_t nset, std::span<int32_t> A) {
  for (int32_t i = 1; i <= nset; ++i) A[size_t(i - 1)] = i;
}
