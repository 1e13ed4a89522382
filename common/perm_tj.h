// Order search over the Trotter-Johnson enumeration, and its permutation routines.
#pragma once

#include <cstdint>
#include <span>

// Orders (permutations) are vectors P of nset 32-bit integers holding each of
// 1..nset once; P[i] (0-based) is the element at position i + 1. The
// Trotter-Johnson enumeration runs through all nset! orders, starting at the
// identity, each order differing from the one before it by the exchange of
// two neighbouring positions. A rank is the 0-based place of an order in it;
// rank -1 means that the enumeration has not started.
//
// For nset = 4 the enumeration begins 1 2 3 4, 1 2 4 3, 1 4 2 3, 4 1 2 3,
// 4 1 3 2, ...; its last order is always 2 1 3 4 ... nset, and its first half
// (ranks 0 .. nset!/2 - 1) holds exactly the orders in which 1 stands before 2.
//
// The identity vector i4vec_indicator is declared in common/comb.h.

// The largest count of test markers an order search takes: 20! is the
// largest factorial that fits a signed 64-bit integer.
constexpr int32_t PERM_TJ_MAX_NTEST = 20;

// The most stack that an order search takes, in bytes (times
// STACK_BUILD_FACTOR in a sanitizer build): whatever ntest and k, the search
// keeps its large state on the heap. Measured by filling and scanning a
// thread's stack: the exhaustive search takes up to 15.1 KB (its 16-lane
// path, for k above 8), the branch and bound 4.4 KB plus 0.3 KB per test
// marker (7.2 KB at 20); tests/common/perm_tj_test.cpp holds the search to it.
constexpr int64_t PERM_TJ_STACK_NEED = int64_t(16) << 10;

// perm_tj_check_search: the checks every route of the order search makes
// first, in this order, with their runtime error reports (fatal): ntest
// above PERM_TJ_MAX_NTEST, k above MAPPING_CAPACITY, and, when there is an
// order to score, CORRMATRIX shorter than ntest * k, SSQ_BEST than k or
// TEST_ORDER than ntest. Returns ntest!/2, the number of orders scored
// (0 for ntest <= 1).
int64_t perm_tj_check_search(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                             std::span<int32_t> TEST_ORDER);

// perm_tj: the best order of the test markers for one correlation matrix.
//
// CORRMATRIX: ntest x k single-precision reals, read only;
//   cell (t, r) = corr_cell(ntest, t, r) (common/constants.h), test marker
//   index fastest: the correlation of test marker t with reference marker r.
// SSQ_BEST: k reals, [r - 1] = the line-fit SSQ of reference marker r for
//   the best order; written only when an order is taken.
// SSQ_G: the minimal total SSQ; set to SSQ_START on entry and lowered each
//   time an order is taken.
// TEST_ORDER: ntest integers, [i - 1] = test marker number (1..ntest) at
//   position i of the best order; written only when an order is taken.
//
// Scores the orders of ranks 0 .. ntest!/2 - 1 (64-bit count), identity
// first. An order's total is the single-precision sum, left to right over
// r = 1..k from 0, of linfit(column r of CORRMATRIX in that order, positions
// 1..ntest, ntest). An order is taken when SSQ_G > total, strictly: among
// equal totals the lowest rank stays, and a NaN total is never taken.
// ntest <= 1 scores nothing (SSQ_G = SSQ_START); k <= 0 makes every total 0.
//
// Runtime error report (fatal): ntest above PERM_TJ_MAX_NTEST (ntest! would
// leave the 64-bit range), k above MAPPING_CAPACITY (the bound of the fixed
// scratch storage), or an array shorter than its extent.
//
// The results are those of perm_tj_reference, bit for bit, but the search
// does not score every order: it runs perm_tj_bound. It scores every order,
// in rank order as the reference does, only where the bound cannot run or
// would not save time: values of magnitude 2^40 or more, a reference marker
// whose correlations are so nearly constant that no rounding margin can be
// proven, a rounding mode other than round-to-nearest (or denormals-are-zero
// without flush-to-zero), and up to 12 test markers also a marker whose
// margin is too wide for its bound to help (beyond 12: when no marker's
// margin is narrow; a column of one value counts as neither). A NaN or an
// infinity in a used column makes every total NaN, so nothing is taken; with
// k <= 0 every total is 0 and the identity is taken at once. Takes at most
// PERM_TJ_STACK_NEED of stack; the branch and bound's workspace (about
// 140 KB) is made on the heap at the thread's first search and kept for its
// next ones, the exhaustive search's setup (9 KB) per call.
void perm_tj(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST, float& SSQ_G,
             std::span<int32_t> TEST_ORDER);

// Which way a search went, and how much it scored.
enum class perm_tj_path {
  none,        // nothing to search: ntest <= 1, k <= 0, a NaN or infinite correlation
  bound,       // branch and bound
  exhaustive,  // every order scored
};
struct perm_tj_stats {
  perm_tj_path path = perm_tj_path::none;
  int64_t nodes = 0;   // branch and bound: partial orders whose children were bounded
  int64_t leaves = 0;  // orders scored in single precision
  int64_t joint = 0;   // branch and bound: partial orders only the ellipsoid bound dropped
};

// perm_tj_search: perm_tj, and what it did in stats (reset on entry).
void perm_tj_search(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                    float& SSQ_G, std::span<int32_t> TEST_ORDER, perm_tj_stats& stats);

// What a test can see of the branch and bound: every lower bound it works
// out for a partial order, through visit(context, P, kind, bound, best).
// P: ntest integers, [i] = the test marker (1..ntest) fixed at position
// i + 1, 0 where the position is free; bound: the lower bound on the
// single-precision total of every order that completes P, as the search
// compares it with best, the smallest total found so far. The secant bound
// speaks only of the orders that could still be taken (total <= best): it may
// exceed the total of an order above best. With a probe every bound is worked
// out for every partial order reached, even where a cheaper one drops it;
// which orders are dropped stays the same.
enum class perm_tj_bound_kind {
  own,     // each reference marker on its own
  secant,  // the markers through one linear completion
  joint,   // the markers through one completion in the ellipsoid
};
struct perm_tj_bound_probe {
  void (*visit)(void* context, std::span<const int32_t> P, perm_tj_bound_kind kind, double bound, float best) = nullptr;
  void* context = nullptr;
};

// perm_tj_bound: the branch and bound search. Same arrays and results as
// perm_tj_reference when it runs; returns false and writes nothing (SSQ_G
// included) when no safe bound can be proven for CORRMATRIX: k <= 0,
// ntest <= 1 or above PERM_TJ_MAX_NTEST, a value that is not finite or of
// magnitude 2^40 or more (in a column of more than one value), a reference
// marker whose correlations have too little spread for the rounding
// analysis, a rounding mode other than round-to-nearest, or
// denormals-are-zero without flush-to-zero. A column of one value has the
// same fit in every order and needs no margin. It also declines when fewer
// than tight_markers of the other reference markers (all of them when
// tight_markers is larger) have a rounding margin small enough for their
// bounds to save time (0: never); perm_tj asks for all k up to 12 test
// markers, for one beyond. stats: path set, nodes and leaves added. probe:
// see above (null: none). Arrays of their extents are required (unchecked).
bool perm_tj_bound(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST, float& SSQ_G,
                   std::span<int32_t> TEST_ORDER, int32_t tight_markers, perm_tj_stats& stats,
                   const perm_tj_bound_probe* probe = nullptr);

// perm_tj_score: the total SSQ of one order, exactly as the order searches
// form it: for r = 1..k, linfit of column r of CORRMATRIX (ntest x k, as in
// perm_tj) in the order P against the positions 1..ntest, into SSQ_S[r - 1];
// the total is the single-precision sum of SSQ_S left to right from 0.
// P: ntest integers, 0-based; P[i] - first + 1 is the test marker at
//   position i + 1 (first = 1 for test marker numbers, 0 for 0-based rows).
// SSQ_S: k reals, out. A_S, B_S: empty, or k reals that receive each line's
//   intercept and slope.
// limit: once a partial total is above it (the total can then only end
//   higher, or NaN) the rest is skipped and the partial total returned; pass
//   +infinity to score all k fits. Unchecked: a kernel of the searches.
float perm_tj_score(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<const int32_t> P,
                    int32_t first, float limit, std::span<float> SSQ_S, std::span<float> A_S = {},
                    std::span<float> B_S = {});

// perm_tj_reference: the straightforward search that perm_tj's results are
// defined by: every order of ranks 0 .. ntest!/2 - 1 scored in rank order.
// Same arrays, results and reports as perm_tj; kept as the reference that
// any faster search is held to, bit for bit.
void perm_tj_reference(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                       float& SSQ_G, std::span<int32_t> TEST_ORDER);

// perm_tj_successor: advances (P, rank) by one step of the enumeration.
//
// P: nset integers, 0-based, in/out. rank: in/out.
// rank = -1: P becomes the identity and rank 0 (P is not read).
// Otherwise P must hold an order of 1..nset; it becomes the next order and
// rank grows by 1. The rank is only counted, never compared with P. After
// the last order, P becomes the identity and rank 0 again.
// nset <= 1 with rank other than -1: the enumeration has a single order, so
// the step wraps at once: P becomes the identity (nothing is written for
// nset <= 0) and rank 0.
// The 32-bit form stops counting at 2147483647 (reached only for nset >= 13,
// whose enumeration is longer than the 32-bit range); P still advances.
// A P that is not an order of 1..nset is a runtime error report.
// Scratch storage is on the stack for nset <= MAPPING_CAPACITY.
void perm_tj_successor(int32_t nset, std::span<int32_t> P, int32_t& rank);
void perm_tj_successor(int32_t nset, std::span<int32_t> P, int64_t& rank);

// perm_tj_rank: the rank of the order P of 1..nset in the enumeration,
// 0 .. nset! - 1 (0 for nset <= 1). P: nset integers, 0-based, read only.
// nset above PERM_TJ_MAX_NTEST (the rank would leave 64 bits) or a P that is
// not an order of 1..nset is a runtime error report.
int64_t perm_tj_rank(int32_t nset, std::span<const int32_t> P);

// perm_parity: parity of the order P of 1..nset, 0 (even) or 1 (odd),
// computed as (nset - number of cycles) mod 2. P: nset integers, 0-based,
// read only. nset <= 0 gives 0. A P that is not an order of 1..nset is a
// runtime error report.
void perm_parity(int32_t nset, std::span<const int32_t> P, int32_t& parity);

// perm_tj_unrank: P[0..nset-1] = the order of the given rank.
//
// The partial ranks are worked out exactly for every nset, so that the ranks
// 0 .. min(nset!, 2^31) - 1 all have their order; for nset >= 13 every
// non-negative 32-bit rank is legal.
// Illegal argument: three laid-out lines on standard output, " ",
// "PERM_TJ_UNRANK - Fatal error!" and the reason, "  Input N is illegal."
// (nset < 1, tested first) or "  The input rank is illegal." (rank outside
// 0..nset! - 1); then the job ends with exit status 1.
void perm_tj_unrank(int32_t rank, int32_t nset, std::span<int32_t> P);

// perm_enum: perm_count = nset!, the number of orders of nset elements, as
// i4_factorial gives it.
void perm_enum(int32_t nset, int32_t& perm_count);

// i4_factorial: nset! as a 32-bit integer; 1 for nset <= 0. Exact up to
// nset = 12 (479001600); for nset >= 13 the count exceeds the 32-bit range
// and the value saturates at 2147483647.
int32_t i4_factorial(int32_t nset);
