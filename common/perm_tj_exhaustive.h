// The exhaustive order search made fast: constant-work enumeration, line fits in SIMD lanes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/perm_tj.h"

// Largest ntest the enumeration below and the search take: ntest! must fit a
// signed 64-bit integer.
constexpr int32_t PERM_TJ_WALK_CAPACITY = PERM_TJ_MAX_NTEST;

// perm_tj_walk: the Trotter-Johnson enumeration (the sequence that
// perm_tj_successor in common/perm_tj.h walks) with constant work per step.
//
// The enumeration is a reflected mixed-radix Gray code: the value m (2..nset)
// has a digit 0..m-1 that counts its moves in the current sweep, and a step
// moves exactly one value one place, in the direction of its sweep, past a
// smaller neighbour. Focus pointers name the value that moves next, so no
// step searches for it.
//
// P: [i] = the value (1..nset) at 0-based position i, as perm_tj_successor's
//   P; entries from nset on are not used.
// INVERSE: [v] = the 0-based position of value v, for v = 1..nset ([0] unused).
// DIGIT, DIRECTION: per digit j = 0..nset-2, which belongs to the value
//   nset - j: its moves in the current sweep (0..nset-j-1) and the sign of
//   the next one (+1 moves the value toward position 0).
// FOCUS: nset focus pointers; FOCUS[0] is the digit that changes next, and
//   FOCUS[0] = nset - 1 means that the enumeration is at its last order.
// rank: the 0-based rank of P.
struct perm_tj_walk {
  int32_t nset = 0;
  int64_t rank = 0;
  std::array<int32_t, PERM_TJ_WALK_CAPACITY> P{};
  std::array<int32_t, PERM_TJ_WALK_CAPACITY + 1> INVERSE{};
  std::array<int32_t, PERM_TJ_WALK_CAPACITY> DIGIT{};
  std::array<int32_t, PERM_TJ_WALK_CAPACITY> DIRECTION{};
  std::array<int32_t, PERM_TJ_WALK_CAPACITY + 1> FOCUS{};
};

// perm_tj_walk_start: walk = the identity order of 1..nset, rank 0.
// nset <= 0 is an empty order. nset above PERM_TJ_WALK_CAPACITY is a
// runtime error report.
void perm_tj_walk_start(int32_t nset, perm_tj_walk& walk);

// perm_tj_walk_next: one step of the enumeration. Returns the 0-based
// position i whose values were exchanged with position i + 1, and the rank
// grows by 1. After the last order (and at once for nset <= 1) the walk
// starts again at the identity, rank 0, and the return value is -1: the same
// orders and ranks as perm_tj_successor with a 64-bit rank.
int32_t perm_tj_walk_next(perm_tj_walk& walk);

// perm_tj_exhaustive: the best order of the test markers for one
// correlation matrix, by scoring every order like perm_tj_reference
// (common/perm_tj.h), with the same arrays, the same results to the last bit
// and the same runtime error reports.
//
// CORRMATRIX: ntest x k single-precision reals, read only; cell (t, r) =
//   corr_cell(ntest, t, r) (common/constants.h), test marker index fastest.
// SSQ_BEST: k reals, [r - 1] = the line-fit SSQ of reference marker r for
//   the best order; written only when an order is taken.
// SSQ_G: the minimal total SSQ; SSQ_START on entry, lowered each time an
//   order is taken.
// TEST_ORDER: ntest integers, [i - 1] = the test marker (1..ntest) at
//   position i of the best order; written only when an order is taken.
//
// Scores the orders of Trotter-Johnson ranks 0 .. ntest!/2 - 1 in rank
// order; an order is taken when SSQ_G > its total, strictly, so the lowest
// rank wins among equal totals and a NaN total is never taken. A total is
// never below 0, so the search ends as soon as SSQ_G is 0: no later order
// could be taken. It does not start when every total would be NaN: a
// column (reference marker) holding a NaN or an infinity, or one whose
// entries all have the same bits and whose fit is NaN, makes every order's
// total NaN. ntest <= 1 scores nothing; k <= 0 makes every total 0 (the
// identity is taken).
//
// Each order's k line fits run side by side in the lanes of one or more
// vectors (reference marker r in lane (r - 1) mod width), every lane doing
// exactly linfit's single-precision operations in linfit's order; when k is
// at most half the width, one vector holds the fits of several orders. The
// vector width is chosen at run time from what the processor offers.
//
// Runtime error report (fatal): ntest above 20, k above MAPPING_CAPACITY, or
// an array shorter than its extent. Its setup (about 9 KB: the transposed
// matrix) is made on the heap, once per call; the loop over the orders takes
// nothing from the heap.
void perm_tj_exhaustive(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                        float& SSQ_G, std::span<int32_t> TEST_ORDER);

// The instruction-set paths of the exhaustive search: the vector width of its lanes.
enum class perm_tj_isa : int32_t {
  scalar = 0,  // one lane, plain single-precision code; runs anywhere
  sse2 = 1,    // 4 lanes, 128-bit vectors (every x86-64 processor)
  avx2 = 2,    // 8 lanes, 256-bit vectors
  avx512 = 3,  // 16 lanes, 512-bit vectors (AVX-512F)
};

// perm_tj_path_name: "scalar", "sse2", "avx2" or "avx512".
const char* perm_tj_path_name(perm_tj_isa path);

// perm_tj_paths: the paths that this processor (and its operating system)
// can run, narrowest first; scalar is always among them.
std::vector<perm_tj_isa> perm_tj_paths();

// perm_tj_path_for: the path perm_tj_exhaustive takes for k reference
// markers: avx2 where it runs, avx512 instead when it needs fewer vectors
// per order (k above 8); else sse2, else scalar.
perm_tj_isa perm_tj_path_for(int32_t k);

// perm_tj_exhaustive_path: perm_tj_exhaustive on the given path, so that
// every path can be run and tested on its own. A path that the processor
// cannot run is a runtime error report.
void perm_tj_exhaustive_path(perm_tj_isa path, std::span<const float> CORRMATRIX, int32_t k, int32_t ntest,
                             std::span<float> SSQ_BEST, float& SSQ_G, std::span<int32_t> TEST_ORDER);
