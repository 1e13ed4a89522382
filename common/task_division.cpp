// Division of a task count over workers, and the rounded division it uses.
#include "common/task_division.h"

#include <algorithm>
#include <limits>

int32_t i4_div_rounded(int32_t i4_num, int32_t i4_den) {
  constexpr int32_t largest = std::numeric_limits<int32_t>::max();
  if (i4_num == 0) return i4_den == 0 ? largest : 0;
  if (i4_den == 0) return i4_num > 0 ? largest : -largest;
  // |-2^31| needs 64 bits; (2q + 1) * b <= 2a + b < 2^33 then fits as well.
  const int64_t a = i4_num < 0 ? -int64_t(i4_num) : int64_t(i4_num);
  const int64_t b = i4_den < 0 ? -int64_t(i4_den) : int64_t(i4_den);
  int64_t q = a / b;
  if ((2 * q + 1) * b < 2 * a) ++q;
  if ((i4_num < 0) != (i4_den < 0)) q = -q;
  return int32_t(std::min<int64_t>(q, largest));
}

void task_division(int32_t ntask, int32_t nproc, std::span<int32_t> TASK_DISTRIBUTION) {
  // Before the last worker at least one task remains whenever any was there
  // (a share of r >= 1 tasks over w >= 2 workers is below r), so last + 1
  // never passes ntask.
  int32_t last = 0;
  int32_t remaining = std::max(ntask, 0);
  int32_t workers = nproc;
  for (int32_t p = 0; p < nproc; ++p) {
    const int32_t share = i4_div_rounded(remaining, workers);
    --workers;
    remaining -= share;
    TASK_DISTRIBUTION[size_t(task_cell(nproc, p + 1, 1))] = last + 1;
    last += share;
    TASK_DISTRIBUTION[size_t(task_cell(nproc, p + 1, 2))] = last;
  }
}
