// Batch order search: every order of the test markers, scored on several correlation matrices.
#pragma once

#include <cstdint>
#include <span>

// ssq: for each of block_count correlation matrices (blocks), the best order
// of the ntest test markers over all ntest! orders.
//
// CORR_STACK: (block_count * ntest) x k single-precision reals, 0-based,
//   stored column by column: cell (row, c) = c * (block_count * ntest) + row.
//   Block b (from 0) is rows b*ntest .. b*ntest + ntest - 1; within a block,
//   row t - 1 is test marker t and column r - 1 reference marker r.
// SSQ_BEST: block_count x k reals, column by column: [(r-1)*block_count + b]
//   = the line-fit SSQ of reference marker r for block b's best order.
// SSQ_G: block_count reals, [b] = block b's minimal total SSQ.
// TEST_ORDER: block_count x ntest integers, column by column:
//   [(i-1)*block_count + b] = test marker number (1..ntest) at position i of
//   block b's best order.
//
// The orders come from a countdown single-swap enumeration that starts with
// the identity (ntest = 3: 1 2 3, 2 1 3, 3 1 2, 1 3 2, 2 3 1, 3 2 1). Each
// order is scored on every block as perm_tj scores it (linfit of each
// reference marker's correlations in that order against the positions
// 1..ntest, summed over r = 1..k from 0). The first order sets each block's
// results; a later order replaces them only when SSQ_G[b] > total, strictly,
// so ties keep the earlier order and a NaN first total stays to the end.
// Blocks are independent: each gets what a call with that block alone gives.
//
// ntest <= 0 or block_count <= 0: nothing is written. k <= 0: each block gets
// SSQ_G = 0 and the identity order; SSQ_BEST has no elements.
// Runtime error report (fatal): ntest above PERM_TJ_MAX_NTEST (21! orders
// would never finish), or an array shorter than its extent. Takes heap
// memory for one block and its k fits, once per call.
void ssq(std::span<const float> CORR_STACK, int32_t block_count, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
         std::span<float> SSQ_G, std::span<int32_t> TEST_ORDER);
