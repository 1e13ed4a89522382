// Order search over the Trotter-Johnson enumeration, and its permutation routines.
#include "common/perm_tj.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/comb.h"
#include "common/constants.h"
#include "common/linfit.h"
#include "common/perm_tj_exhaustive.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"

namespace {

// Scratch integers on the stack for up to `capacity` elements; a larger
// request (possible only for callers outside the order search) spills to
// the heap, so that no request can overrun the fixed part.
template <size_t capacity>
struct int_scratch {
  std::array<int32_t, capacity> fixed;
  std::vector<int32_t> spill;
  std::span<int32_t> take(int32_t count) {
    if (count <= int32_t(capacity)) return std::span<int32_t>(fixed).first(size_t(count));
    spill.resize(size_t(count));
    return spill;
  }
};

void check_extent(size_t have, int64_t need, const char* what) {
  if (need > 0 && int64_t(have) < need) {
    fatal(std::string(what) + ": array holds " + std::to_string(have) + " elements, " + std::to_string(need) +
          " needed");
  }
}

template <typename Rank>
void successor_step(int32_t nset, std::span<int32_t> P, Rank& rank) {
  if (rank == -1 || nset <= 1) {
    check_extent(P.size(), nset, "perm_tj_successor P");
    i4vec_indicator(nset, P);
    rank = 0;
    return;
  }
  check_extent(P.size(), nset, "perm_tj_successor P");

  int_scratch<MAPPING_CAPACITY> q_store;
  std::span<int32_t> Q = q_store.take(nset);
  for (int32_t i = 0; i < nset; ++i) Q[size_t(i)] = P[size_t(i)];

  // At level m the values 1..m stand at positions s+1..s+m of P in the
  // relative order that Q(1..m) keeps; the value m moves one place within
  // that stretch, or the step passes on to m - 1 when m is at the end
  // toward which the parity of the smaller values sends it.
  int32_t m = nset;
  int32_t s = 0;
  bool done = false;
  while (m > 1 && !done) {
    int32_t d = 0;
    for (int32_t i = 1; i <= m; ++i) {
      if (Q[size_t(i - 1)] == m) {
        d = i;
        break;
      }
    }
    TALVENOR_CHECK(d != 0, "perm_tj_successor: P is not an order of 1..nset");
    for (int32_t i = d; i <= m - 1; ++i) Q[size_t(i - 1)] = Q[size_t(i)];

    int32_t parity = 0;
    perm_parity(m - 1, Q.first(size_t(m - 1)), parity);
    if (parity == 1) {
      if (d == m) {
        m = m - 1;
      } else {
        std::swap(P[size_t(s + d - 1)], P[size_t(s + d)]);
        done = true;
      }
    } else {
      if (d == 1) {
        m = m - 1;
        s = s + 1;
      } else {
        std::swap(P[size_t(s + d - 2)], P[size_t(s + d - 1)]);
        done = true;
      }
    }
  }

  if (!done) {
    // P was the last order: the enumeration starts again.
    i4vec_indicator(nset, P);
    rank = 0;
  } else if (rank < std::numeric_limits<Rank>::max()) {
    rank = rank + 1;
  }
}

[[noreturn]] void unrank_report(std::string_view reason) {
  end_after_own_report([reason] {
    layout_write(OUTPUT_UNIT, {text_field(" ")});
    layout_write(OUTPUT_UNIT, {text_field("PERM_TJ_UNRANK - Fatal error!")});
    layout_write(OUTPUT_UNIT, {text_field(reason)});
  });
}

// floor(rank * j! / nset!) = floor(rank / ((j+1)(j+2)...nset)): the divisor
// is built up only until it exceeds rank, so no product leaves 64 bits and
// the partial ranks stay exact for any nset.
int64_t partial_rank(int32_t rank, int32_t j, int32_t nset) {
  int64_t divisor = 1;
  for (int32_t i = nset; i > j; --i) {
    divisor *= i;
    if (divisor > rank) return 0;
  }
  return rank / divisor;
}

}  // namespace

void perm_tj_successor(int32_t nset, std::span<int32_t> P, int32_t& rank) { successor_step(nset, P, rank); }

void perm_tj_successor(int32_t nset, std::span<int32_t> P, int64_t& rank) { successor_step(nset, P, rank); }

void perm_parity(int32_t nset, std::span<const int32_t> P, int32_t& parity) {
  if (nset <= 0) {
    parity = 0;
    return;
  }
  check_extent(P.size(), nset, "perm_parity P");
  int_scratch<MAPPING_CAPACITY> mark_store;
  std::span<int32_t> MARK = mark_store.take(nset);
  for (int32_t i = 0; i < nset; ++i) MARK[size_t(i)] = 0;

  int32_t cycles = 0;
  for (int32_t i = 1; i <= nset; ++i) {
    if (MARK[size_t(i - 1)] != 0) continue;
    cycles = cycles + 1;
    MARK[size_t(i - 1)] = 1;
    int32_t j = i;
    for (;;) {
      const int32_t next = P[size_t(j - 1)];
      if (next == i) break;
      // In an order every element is met once; a value out of range or met
      // twice would make the cycle run off the array or never close.
      TALVENOR_CHECK(next >= 1 && next <= nset && MARK[size_t(next - 1)] == 0,
                     "perm_parity: P is not an order of 1..nset");
      j = next;
      MARK[size_t(j - 1)] = 1;
    }
  }
  parity = (nset - cycles) % 2;
}

void perm_tj_unrank(int32_t rank, int32_t nset, std::span<int32_t> P) {
  if (nset < 1) unrank_report("  Input N is illegal.");
  // For nset >= 13, nset! exceeds every 32-bit rank.
  const bool legal = rank >= 0 && (nset >= 13 || rank < i4_factorial(nset));
  if (!legal) unrank_report("  The input rank is illegal.");
  check_extent(P.size(), nset, "perm_tj_unrank P");

  P[0] = 1;
  int64_t y = 0;
  for (int32_t j = 2; j <= nset; ++j) {
    const int64_t x = partial_rank(rank, j, nset);
    const int64_t e = x - j * y;  // x mod j: 0..j-1
    const int32_t h = (y % 2 == 0) ? int32_t(j - e) : int32_t(e + 1);
    for (int32_t i = j - 1; i >= h; --i) P[size_t(i)] = P[size_t(i - 1)];
    P[size_t(h - 1)] = j;
    y = x;
  }
}

void perm_enum(int32_t nset, int32_t& perm_count) { perm_count = i4_factorial(nset); }

int32_t i4_factorial(int32_t nset) {
  int32_t value = 1;
  for (int32_t i = 2; i <= nset; ++i) {
    if (value > std::numeric_limits<int32_t>::max() / i) return std::numeric_limits<int32_t>::max();
    value = value * i;
  }
  return value;
}

int64_t perm_tj_rank(int32_t nset, std::span<const int32_t> P) {
  if (nset <= 1) return 0;
  if (nset > PERM_TJ_MAX_NTEST) {
    fatal("perm_tj_rank: nset = " + std::to_string(nset) + " is above " + std::to_string(PERM_TJ_MAX_NTEST) +
          ", the largest set whose ranks fit a 64-bit integer");
  }
  check_extent(P.size(), nset, "perm_tj_rank P");
  uint32_t seen = 0;
  for (int32_t i = 0; i < nset; ++i) {
    const int32_t v = P[size_t(i)];
    TALVENOR_CHECK(v >= 1 && v <= nset && ((seen >> (v - 1)) & 1u) == 0, "perm_tj_rank: P is not an order of 1..nset");
    seen |= 1u << (v - 1);
  }
  // The orders of 1..j are ranked from those of 1..j-1: j sweeps from the
  // right end to the left while the rank of 1..j-1 is even, and back when
  // it is odd. h is the place of j among the values 1..j.
  int64_t rank = 0;
  for (int32_t j = 2; j <= nset; ++j) {
    int32_t h = 0;
    for (int32_t i = 0; i < nset; ++i) {
      if (P[size_t(i)] <= j) ++h;
      if (P[size_t(i)] == j) break;
    }
    rank = (rank % 2 == 0) ? j * rank + (j - h) : j * rank + (h - 1);
  }
  return rank;
}

float perm_tj_score(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<const int32_t> P,
                    int32_t first, float limit, std::span<float> SSQ_S, std::span<float> A_S, std::span<float> B_S) {
  std::array<float, PERM_TJ_MAX_NTEST> POSITIONS;
  std::array<float, PERM_TJ_MAX_NTEST> PERMUTED_COLUMN;
  const size_t points = size_t(ntest > 0 ? ntest : 0);
  for (size_t i = 0; i < points; ++i) POSITIONS[i] = float(i + 1);
  const auto positions = std::span<const float>(POSITIONS).first(points);
  const auto permuted = std::span<const float>(PERMUTED_COLUMN).first(points);
  const bool lines = !A_S.empty();
  const int32_t shift = 1 - first;

  float total = 0.0f;
  for (int32_t r = 1; r <= k; ++r) {
    for (int32_t i = 1; i <= ntest; ++i) {
      PERMUTED_COLUMN[size_t(i - 1)] = CORRMATRIX[size_t(corr_cell(ntest, P[size_t(i - 1)] + shift, r))];
    }
    float& fit = SSQ_S[size_t(r - 1)];
    if (lines) {
      linfit_line(permuted, positions, ntest, fit, A_S[size_t(r - 1)], B_S[size_t(r - 1)]);
    } else {
      linfit(permuted, positions, ntest, fit);
    }
    total += fit;
    // Adding a non-negative SSQ never lowers a total, so once it is above
    // the limit the order cannot be taken.
    if (total > limit) break;
  }
  return total;
}

namespace {

// The one place where the search scores every order.
void search_exhaustively(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                         float& SSQ_G, std::span<int32_t> TEST_ORDER) {
  perm_tj_exhaustive(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
}

}  // namespace

int64_t perm_tj_check_search(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                             std::span<int32_t> TEST_ORDER) {
  if (ntest > PERM_TJ_MAX_NTEST) {
    fatal("perm_tj: ntest = " + std::to_string(ntest) + " is above " + std::to_string(PERM_TJ_MAX_NTEST) +
          ", the largest count of test markers whose number of orders fits a 64-bit integer");
  }
  if (k > MAPPING_CAPACITY) {
    fatal("perm_tj: k = " + std::to_string(k) + " is above " + std::to_string(MAPPING_CAPACITY) +
          ", the largest number of markers");
  }
  int64_t factorial = 1;
  for (int32_t i = 2; i <= ntest; ++i) factorial *= i;
  const int64_t order_count = factorial / 2;
  if (order_count > 0) {
    check_extent(CORRMATRIX.size(), int64_t(ntest) * k, "perm_tj CORRMATRIX");
    check_extent(SSQ_BEST.size(), k, "perm_tj SSQ_BEST");
    check_extent(TEST_ORDER.size(), ntest, "perm_tj TEST_ORDER");
  }
  return order_count;
}

void perm_tj(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST, float& SSQ_G,
             std::span<int32_t> TEST_ORDER) {
  perm_tj_stats stats;
  perm_tj_search(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER, stats);
}

void perm_tj_search(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                    float& SSQ_G, std::span<int32_t> TEST_ORDER, perm_tj_stats& stats) {
  stats = perm_tj_stats{};
  const int64_t order_count = perm_tj_check_search(CORRMATRIX, k, ntest, SSQ_BEST, TEST_ORDER);
  SSQ_G = SSQ_START;
  if (order_count == 0) return;
  if (k <= 0) {
    // Every total is 0.0 and none can be smaller: the first order, the
    // identity, stays.
    i4vec_indicator(ntest, TEST_ORDER);
    SSQ_G = 0.0f;
    stats.leaves = 1;
    return;
  }
  // A NaN in a used column reaches every fit of that marker through its
  // mean, so every total is NaN and none is taken. So does an infinity: the
  // sum of the column is then infinite or NaN in every order, and the
  // deviation of the infinite value from that mean is NaN.
  for (int64_t i = 0; i < int64_t(ntest) * k; ++i) {
    if (!std::isfinite(CORRMATRIX[size_t(i)])) return;
  }
  // Up to 12 test markers scoring every order stays within reach, so there
  // the bounds must pay for themselves: a marker with a wide rounding margin
  // (nearly constant correlations) adds nothing to them and blunts them all.
  // Beyond, one marker that bounds is worth more than scoring every order;
  // a column of one value bounds nothing and counts as neither.
  const int32_t tight_markers = ntest <= 12 ? k : 1;
  if (perm_tj_bound(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER, tight_markers, stats)) return;
  stats.path = perm_tj_path::exhaustive;
  stats.leaves = order_count;
  search_exhaustively(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
}

void perm_tj_reference(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                       float& SSQ_G, std::span<int32_t> TEST_ORDER) {
  const int64_t order_count = perm_tj_check_search(CORRMATRIX, k, ntest, SSQ_BEST, TEST_ORDER);
  SSQ_G = SSQ_START;

  std::array<float, MAPPING_CAPACITY> SSQ_S;
  std::array<int32_t, PERM_TJ_MAX_NTEST> P;
  const auto order = std::span<const int32_t>(P).first(size_t(ntest > 0 ? ntest : 0));
  const float no_limit = std::numeric_limits<float>::infinity();

  // Only the first half of the enumeration is scored: the second half holds
  // the first half's orders reversed, and reversing an order mirrors the
  // positions (i becomes ntest + 1 - i), which in exact arithmetic leaves
  // every line fit's SSQ unchanged.
  int64_t tj_rank = -1;
  for (;;) {
    perm_tj_successor(ntest, P, tj_rank);
    if (tj_rank == order_count) return;

    const float total = perm_tj_score(CORRMATRIX, k, ntest, order, 1, no_limit, SSQ_S);
    if (SSQ_G > total) {
      SSQ_G = total;
      for (int32_t i = 0; i < ntest; ++i) TEST_ORDER[size_t(i)] = P[size_t(i)];
      for (int32_t r = 0; r < k; ++r) SSQ_BEST[size_t(r)] = SSQ_S[size_t(r)];
    }
  }
}
