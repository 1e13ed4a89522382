// The number of rows of a reference/test exchange table.
#include "common/comb_part_enum.h"

#include <algorithm>
#include <limits>

#include "common/binomialcoeff.h"

void comb_part_enum(int32_t nset, int32_t k, int32_t imin, int32_t imax, int32_t& count) {
  constexpr int64_t largest = std::numeric_limits<int32_t>::max();
  // Only sizes 0..min(k, nset - k) have a nonzero term; keeping to them also
  // keeps the loop short and its counter in range when imax is 2^31 - 1.
  const int64_t first = std::max<int64_t>(imin, 0);
  const int64_t last = std::min<int64_t>({imax, k, int64_t(nset) - k});
  int64_t total = 1;
  for (int64_t i = first; i <= last && total < largest; ++i) {
    int32_t positions = 0;
    int32_t items = 0;
    binomialcoeff(k, int32_t(i), positions);
    binomialcoeff(nset - k, int32_t(i), items);
    // Inside the loop 0 <= i <= k and nset - k >= i, so nset - k fits.
    // Each factor is at most 2^31 - 1, so the product and the sum fit.
    total = std::min(total + int64_t(positions) * items, largest);
  }
  count = int32_t(total);
}
