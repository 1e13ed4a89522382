// Division of a task count over workers, and the rounded division it uses.
#pragma once

#include <cstdint>
#include <span>

// TASK_DISTRIBUTION: nproc rows (workers) and 2 columns, stored column by
// column: 1-based (p, 1) is the first and (p, 2) the last task of worker p.
//   TASK_DISTRIBUTION: cell = (column - 1) * nproc + (p - 1), from 0.
inline int64_t task_cell(int32_t nproc, int32_t p, int32_t column) { return int64_t(column - 1) * nproc + (p - 1); }

// i4_num / i4_den rounded to the nearest integer, an exact half rounded
// toward zero: 10/4 -> 2, 11/4 -> 3, 7/2 -> 3, -7/2 -> -3, 7/-2 -> -3.
// Division by zero: 0/0 -> 2147483647, x/0 -> 2147483647 for x > 0 and
// -2147483647 for x < 0.
// The result is exact for every pair whose rounded quotient fits in 32 bits;
// the one that does not, -2147483648 / -1, saturates to 2147483647. The
// arithmetic is carried out in 64 bits and cannot overflow.
int32_t i4_div_rounded(int32_t i4_num, int32_t i4_den);

// Shares the tasks 1..ntask out over the workers 1..nproc as contiguous
// ranges, writing TASK_DISTRIBUTION (nproc x 2, see task_cell). Worker p
// takes the rounded share i4_div_rounded(r, w) of the r tasks that the
// workers before it left for the w = nproc - p + 1 workers from p on; the
// last worker takes what remains, so its last task is ntask. The ranges
// follow one another: the first task of worker p is the last of p - 1 plus
// one, and the lengths differ by at most one. A worker whose last task is
// smaller than its first (last = first - 1) has no task.
//
// A negative ntask counts as no task: every worker gets first 1, last 0.
// With nproc <= 0 nothing is written. TASK_DISTRIBUTION holds at least
// 2 * nproc elements.
void task_division(int32_t ntask, int32_t nproc, std::span<int32_t> TASK_DISTRIBUTION);
