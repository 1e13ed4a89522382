// Tables of exchanges between the reference set and the test items.
#include "common/comb_part.h"

#include <algorithm>
#include <vector>

#include "common/comb.h"

void comb_part(int32_t nset, int32_t k, int32_t imin, int32_t imax, std::span<int32_t> COMBA, int32_t ncomb) {
  if (ncomb <= 0) return;
  for (int32_t p = 0; p < k; ++p) COMBA[size_t(comba_cell(ncomb, 1, p + 1))] = p + 1;

  // A size above min(k, nset - k) has no exchange: the position or item
  // subsets would run past k or nset.
  const int64_t first = std::max<int64_t>(imin, 1);
  const int64_t last = std::min<int64_t>({imax, k, int64_t(nset) - k});
  if (first > last) return;
  // Here 1 <= last <= k and last <= nset - k, so nset - k fits and last is
  // at most half of nset: the counters below stay in range.
  const int32_t ntest = nset - k;

  int32_t row = 1;
  for (int32_t i = int32_t(first); i <= int32_t(last); ++i) {
    std::vector<int32_t> POSITION_SUBSET(size_t(i), 0);
    std::vector<int32_t> PARTCOMB(size_t(i), 0);
    bool positions_done = true;
    for (;;) {
      comb_next(k, i, POSITION_SUBSET, positions_done);
      if (positions_done) break;
      bool items_done = true;
      for (;;) {
        comb_next(ntest, i, PARTCOMB, items_done);
        if (items_done) break;
        if (row == ncomb) return;
        ++row;
        for (int32_t p = 0; p < k; ++p) COMBA[size_t(comba_cell(ncomb, row, p + 1))] = p + 1;
        for (int32_t q = 0; q < i; ++q)
          COMBA[size_t(comba_cell(ncomb, row, POSITION_SUBSET[size_t(q)]))] = PARTCOMB[size_t(q)] + k;
      }
    }
  }
}
