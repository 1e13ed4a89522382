// Subsets in lexicographic order, and the identity vector.
#include "common/comb.h"

#include <vector>

// The loops run over 0-based places (i < n) so that no counter has to pass
// an extent of 2^31 - 1.

void i4vec_indicator(int32_t nset, std::span<int32_t> A) {
  for (int32_t i = 0; i < nset; ++i) A[size_t(i)] = i + 1;
}

void comb_next(int32_t nset, int32_t nsub, std::span<int32_t> A, bool& done) {
  if (done) {
    if (nsub <= 0) return;
    i4vec_indicator(nsub, A);
    done = false;
    return;
  }
  // Without a subset there is nothing to advance; A(nsub) would lie
  // outside A.
  if (nsub <= 0) {
    done = true;
    return;
  }
  if (A[size_t(nsub - 1)] < nset) {
    ++A[size_t(nsub - 1)];
    return;
  }
  // Find the highest place h (A[h] is A(h + 1)) below the last that can
  // still grow: its largest value is nset - nsub + h + 1, computed in 64 bits
  // because nset - nsub leaves the 32-bit range for very negative nset.
  for (int32_t h = nsub - 2; h >= 0; --h) {
    const int64_t highest = int64_t(nset) - nsub + h + 1;
    if (A[size_t(h)] < highest) {
      ++A[size_t(h)];
      for (int32_t j = h + 1; j < nsub; ++j) A[size_t(j)] = A[size_t(h)] + (j - h);
      return;
    }
  }
  done = true;
}

void comb(int32_t nset, int32_t nsub, std::span<int32_t> COMBA, int32_t ncomb) {
  if (nsub <= 0 || ncomb <= 0) return;
  std::vector<int32_t> A(size_t(nsub), 0);
  bool done = true;
  for (int32_t row = 1;; ++row) {
    comb_next(nset, nsub, A, done);
    for (int32_t c = 0; c < nsub; ++c) COMBA[size_t(comba_cell(ncomb, row, c + 1))] = A[size_t(c)];
    // The step that finds no successor still writes its row, a repeat of
    // the last subset; the table ends there.
    if (done || row == ncomb) return;
  }
}
