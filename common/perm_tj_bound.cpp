// Branch and bound order search: the exhaustive search's answer, bit for bit, from a fraction of the orders.
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/constants.h"
#include "common/linfit.h"
#include "common/perm_tj.h"

// The search fixes positions one test marker at a time, from both ends
// inward (1, n, 2, n-1, ...), depth first, and drops a partial order when a lower bound on the single-precision
// total of every order that completes it is above the best total found. Every
// order that survives is scored with exactly the exhaustive search's
// arithmetic (perm_tj_score), and the rule that picks among scored orders is
// the exhaustive one: the smallest total, the lowest rank among equal totals.
// An order whose total equals the final minimum is never dropped (its bound
// is at most its total, which is at most any best found), so the answer is
// that of the exhaustive search.
//
// Bound of one reference marker. With X the marker's correlations in the
// order and Y the positions 1..n, Syy = sum (Y - ym)^2 = n(n^2 - 1)/12 and
// Sxx = sum (X - xm)^2 do not depend on the order, Sxy = sum X(i) w(i) with
// w(i) = i - ym does, and the least-squares minimum is
//   S = Syy - Sxy^2 / Sxx.
// With some positions fixed, Sxy over all completions lies between the sum
// that pairs the remaining values in ascending order with the remaining
// (ascending) weights and the sum that pairs them in descending order
// (rearrangement inequality); Sxy^2 is largest at one of the two, which gives
// the smallest S of any completion.
//
// Why the single-precision SSQ cannot fall far below S. Let u = 2^-24 and
// l = 2^-126; every single-precision operation (flush-to-zero included)
// gives fl(x op y) = (x op y)(1 + d) + e with |d| <= u, |e| <= l. Whatever
// rounding the computed line (a, b) received, it is some real line, so its
// exact residual sum sum r(i)^2, r(i) = Y(i) - a - b X(i), is at least S.
// The computed residual rt(i) = fl(fl(Y - a) - fl(b X)) differs from r(i) by
//   |rt(i) - r(i)| <= (2u + u^2)(|Y(i) - a| + |b X(i)|) + 4l =: e(i),
// and with E = sqrt(sum e(i)^2), sum rt^2 >= (max(0, sqrt(S) - E))^2
// >= S - 2 sqrt(S) E >= S - 2 sqrt(Syy) E, since S <= Syy. The squares and
// their sum (non-negative terms, left to right) lose at most a factor
// (1 - u)^n and n*l, so
//   SSQ >= (1 - u)^n (S - 2 sqrt(Syy) E) - n l.
// E is bounded for all orders at once through |a| and |b|:
// - |b| <= (1 + u)|sxy| / sxx with |sxy| <= (1 + u)^n sqrt(D Syy) + 2 n l
//   (Cauchy-Schwarz; the deviations Y - ym are exact half-integers) and
//   sxx >= (1 - u)^n D - n l, where D = sum fl(X - xm)^2 for the computed
//   mean xm. sum (X - m)^2 >= Sxx for every m, so sqrt(D) >= (1 - u)
//   sqrt(Sxx) - sqrt(n) l, and the bound on |b| falls as D grows;
// - |xm| <= (1 + u)^(n+1) max|X| + 2l and |a| <= (1 + u)(ym + (1 + u)
//   |xm| |b| + l) + l;
// - |Y(i) - a| <= n + |a| and |b X(i)| <= |b| max|X|.
// When Sxx is tiny (a nearly constant column) the bound on |b| explodes;
// no bound is proven then, and perm_tj falls back to scoring every order.
// A column of one value (bit for bit) is the same vector in every order, so
// its SSQ, computed once, is the same for all of them and bounds itself.
// The total adds k non-negative SSQs left to right from 0, so it is at least
// (1 - u)^k times their sum. A NaN SSQ makes the total NaN, which is never
// taken, so dropping such an order changes nothing.
//
// The per-marker bounds let each marker take its own best completion. For
// children not dropped by their sum, a joint bound makes the markers share
// one completion (see expand), and a first order found by exchanges of test
// markers (seed_incumbent) lets the bounds bite from the first node.
//
// The bounds are computed in double precision. Their own rounding is covered
// by an absolute slack per marker, 1e-11 * Syy * (1 + sum X^2 / Sxx): the
// sums of at most 3n products that form Sxy stay within a relative 1e-13 of
// sqrt(sum X^2 * Syy) (Cauchy-Schwarz), which squared and divided by Sxx is
// far below that slack; so are the joint bound's sums, whose terms are of
// the size G Sxy^2 <= sum X^2 * Syy / Sxx. Every factor that enters a bound
// is rounded toward the safe side by a relative 1e-12 or 1e-15.
//
// With denormals-are-zero the arithmetic reads a subnormal correlation as 0,
// so the bounds use 0 for it too; with a rounding mode other than to nearest
// the analysis does not hold and no bound is proven.

namespace {

constexpr double UNIT_ROUNDOFF = 0x1p-24;
constexpr double FLUSH_ERROR = 0x1p-126;
// Values at or above this magnitude could overflow in the fit's squares;
// no bound is proven for them.
constexpr double LARGEST_VALUE = 0x1p40;
constexpr double DOUBLE_SLACK = 1e-11;
constexpr int32_t NMAX = PERM_TJ_MAX_NTEST;
constexpr uint32_t MXCSR_DAZ = 0x0040;
constexpr uint32_t MXCSR_ROUNDING = 0x6000;

// What the search reads: the effective correlations, each reference marker's
// test markers by ascending value, and each marker's bound as
// max(0, BOUND_K[r] - BOUND_G[r] * Sxy^2).
struct bound_data {
  int32_t n = 0;
  int32_t k = 0;
  std::array<double, MAPPING_CAPACITY * NMAX> VALUE;    // [r * NMAX + t], t from 0
  std::array<uint8_t, MAPPING_CAPACITY * NMAX> SORTED;  // [r * NMAX + j]: test marker (from 0)
  std::array<double, MAPPING_CAPACITY> BOUND_K;
  std::array<double, MAPPING_CAPACITY> BOUND_G;
  std::array<double, NMAX> WEIGHT;  // [i] = i + 1 - ym
  int32_t tight = 0;                // markers whose margin is small beside Syy
  int32_t constant = 0;             // markers whose column holds one value
  double constant_k = 0.0;          // the sum of their SSQs
  bool no_total = false;            // a constant column whose SSQ is NaN or infinite
  int32_t useful = 0;               // other markers with BOUND_K > 0
  double sum_k = 0.0;               // sum of |BOUND_K|
  std::array<int32_t, MAPPING_CAPACITY> USEFUL;
};

// Fills the bound data; false when no bound can be proven.
bool prepare_bounds(std::span<const float> CORRMATRIX, int32_t k, int32_t n, bound_data& d) {
  const uint32_t csr = _mm_getcsr();
  if ((csr & MXCSR_ROUNDING) != 0) return false;
  const bool daz = (csr & MXCSR_DAZ) != 0;
  d.n = n;
  d.k = k;
  const double u = UNIT_ROUNDOFF;
  const double l = FLUSH_ERROR;
  const double points = double(n);
  const double ym = (points + 1.0) / 2.0;
  const double syy = points * (points * points - 1.0) / 12.0;
  for (int32_t i = 0; i < n; ++i) d.WEIGHT[size_t(i)] = double(i + 1) - ym;
  const double grow_n = std::pow(1.0 + u, points) * (1.0 + 1e-15);
  const double shrink_n = std::pow(1.0 - u, points) * (1.0 - 1e-15);
  const double up = 1.0 + 1e-12;

  std::array<float, NMAX> POSITIONS;
  for (int32_t i = 0; i < n; ++i) POSITIONS[size_t(i)] = float(i + 1);

  for (int32_t r = 0; r < k; ++r) {
    double* value = &d.VALUE[size_t(r * NMAX)];
    uint8_t* sorted = &d.SORTED[size_t(r * NMAX)];
    for (int32_t t = 0; t < n; ++t) sorted[t] = uint8_t(t);
    // A column of one value (bit for bit) reads the same in every order, so
    // its fit is the same for every order: that SSQ is its exact bound.
    const auto column = CORRMATRIX.subspan(size_t(corr_cell(n, 1, r + 1)), size_t(n));
    const uint32_t first_bits = std::bit_cast<uint32_t>(column[0]);
    if (std::all_of(column.begin(), column.end(),
                    [first_bits](float x) { return std::bit_cast<uint32_t>(x) == first_bits; })) {
      float fit = 0.0f;
      linfit(column, std::span<const float>(POSITIONS).first(size_t(n)), n, fit);
      // NaN or infinite: so is every total, and none is taken.
      if (!(fit < std::numeric_limits<float>::infinity())) d.no_total = true;
      for (int32_t t = 0; t < n; ++t) value[t] = 0.0;
      d.BOUND_K[size_t(r)] = double(fit);
      d.BOUND_G[size_t(r)] = 0.0;
      d.constant_k += double(fit);
      ++d.tight;
      d.sum_k += std::fabs(double(fit));
      ++d.constant;
      continue;
    }
    double xmax = 0.0;
    double sum = 0.0;
    double sum_squares = 0.0;
    for (int32_t t = 0; t < n; ++t) {
      const float x = CORRMATRIX[size_t(corr_cell(n, t + 1, r + 1))];
      if (!std::isfinite(x) || std::fabs(double(x)) >= LARGEST_VALUE) return false;
      const double v = (daz && std::fabs(x) < FLT_MIN) ? 0.0 : double(x);
      value[t] = v;
      xmax = std::max(xmax, std::fabs(v));
      sum += v;
      sum_squares += v * v;
    }
    const double mean = sum / points;
    double sxx = 0.0;
    for (int32_t t = 0; t < n; ++t) sxx += (value[t] - mean) * (value[t] - mean);
    // Lower bound on the exact Sxx: the double sums' rounding, and the
    // rounded mean, which can only raise a sum of squared deviations.
    const double sxx_lo = sxx * (1.0 - 1e-12) - 1e-28 * points * xmax * xmax;
    if (!(sxx_lo > 0.0)) return false;

    const double d_lo = (1.0 - u) * std::sqrt(sxx_lo) * (1.0 - 1e-15) - std::sqrt(points) * l;
    const double denominator = shrink_n * d_lo * d_lo - points * l;
    if (!(d_lo > 0.0) || !(denominator > 0.0)) return false;
    const double bmax = (1.0 + u) * (grow_n * std::sqrt(syy) * d_lo + 2.0 * points * l) / denominator * up;
    const double xm_max = (xmax * grow_n * (1.0 + u) + 2.0 * l) * up;
    const double amax = ((1.0 + u) * (ym + (1.0 + u) * xm_max * bmax + l) + l) * up;
    const double emax = ((2.0 * u + u * u) * (points + amax + bmax * xmax) + 4.0 * l) * up;
    const double margin = 2.0 * std::sqrt(syy) * std::sqrt(points) * emax * up;
    const double slack = DOUBLE_SLACK * syy * (1.0 + sum_squares / sxx_lo);
    d.BOUND_K[size_t(r)] = shrink_n * (syy - slack - margin) - points * l;
    d.BOUND_G[size_t(r)] = shrink_n / sxx_lo * up;
    if (!std::isfinite(d.BOUND_K[size_t(r)]) || !std::isfinite(d.BOUND_G[size_t(r)])) return false;
    if (slack + margin < syy / 8.0) ++d.tight;
    if (d.BOUND_K[size_t(r)] > 0.0) d.USEFUL[size_t(d.useful++)] = r;
    d.sum_k += std::fabs(d.BOUND_K[size_t(r)]);

    std::stable_sort(sorted, sorted + n, [value](uint8_t a, uint8_t b) { return value[a] < value[b]; });
  }
  return true;
}

struct search_state {
  const bound_data* d = nullptr;
  std::span<const float> CORRMATRIX;
  double scale = 0.0;  // (1 - u)^k, lowered: the total against the sum of SSQs
  float best = SSQ_START;
  int64_t best_rank = -1;  // -1: nothing taken
  std::array<int32_t, NMAX> P{};
  std::array<int32_t, NMAX> WHERE{};  // [t]: the position (from 0) of placed test marker t
  std::array<int32_t, NMAX> BEST_P{};
  std::array<float, MAPPING_CAPACITY> SSQ_S{};
  std::array<float, MAPPING_CAPACITY> BEST_SSQ{};
  // PREFIX[p * k + r]: sum over the p positions fixed at depth p of the value
  // times its weight.
  std::array<double, (NMAX + 1) * MAPPING_CAPACITY> PREFIX{};
  // [r * NMAX + t] for child t of the node being expanded: the largest and
  // smallest Sxy of reference marker r over its completions, and the
  // marker's own bound.
  std::array<double, MAPPING_CAPACITY * NMAX> HIGH;
  std::array<double, MAPPING_CAPACITY * NMAX> LOW;
  std::array<double, MAPPING_CAPACITY * NMAX> OWN;
  int64_t nodes = 0;
  int64_t leaves = 0;
};

// Scores the complete order P and takes it under the exhaustive rule.
void score_leaf(search_state& s) {
  const bound_data& d = *s.d;
  ++s.leaves;
  const auto order = std::span<const int32_t>(s.P).first(size_t(d.n));
  const float total = perm_tj_score(s.CORRMATRIX, d.k, d.n, order, 1, s.best, s.SSQ_S);
  bool take = s.best > total;
  int64_t rank = -1;
  if (!take && total == s.best && s.best_rank >= 0) {
    rank = perm_tj_rank(d.n, order);
    take = rank < s.best_rank;
  }
  if (!take) return;
  if (rank < 0) rank = perm_tj_rank(d.n, order);
  s.best = total;
  s.best_rank = rank;
  std::copy_n(s.P.begin(), d.n, s.BEST_P.begin());
  std::copy_n(s.SSQ_S.begin(), d.k, s.BEST_SSQ.begin());
}

// A good first order makes the bounds bite from the start. From each useful
// marker's order of its values, exchanges of two test markers that raise
// sum G Sxy^2 (the exact-arithmetic fit, through the bounds' weights) are
// made until none does; each order reached is scored like any other (its
// mirror image when test marker 2 stands before 1: the same exact fit), and
// the exhaustive rule decides whether it is taken. Only the speed of the
// search depends on this.
void seed_incumbent(search_state& s) {
  const bound_data& d = *s.d;
  const int32_t n = d.n;
  std::array<double, MAPPING_CAPACITY> SXY;
  std::array<int32_t, NMAX> ORDER;  // test markers from 0 by position
  for (int32_t start = 0; start < std::min(d.useful, 8); ++start) {
    const uint8_t* sorted = &d.SORTED[size_t(d.USEFUL[size_t(start)] * NMAX)];
    for (int32_t i = 0; i < n; ++i) ORDER[size_t(i)] = sorted[i];
    for (int32_t i = 0; i < d.useful; ++i) {
      const int32_t r = d.USEFUL[size_t(i)];
      double sxy = 0.0;
      for (int32_t p = 0; p < n; ++p) sxy += d.VALUE[size_t(r * NMAX + ORDER[size_t(p)])] * d.WEIGHT[size_t(p)];
      SXY[size_t(r)] = sxy;
    }
    for (int32_t sweep = 0; sweep < 4 * n; ++sweep) {
      bool improved = false;
      for (int32_t a = 0; a < n; ++a) {
        for (int32_t b = a + 1; b < n; ++b) {
          double gain = 0.0;
          const double dw = d.WEIGHT[size_t(a)] - d.WEIGHT[size_t(b)];
          for (int32_t i = 0; i < d.useful; ++i) {
            const int32_t r = d.USEFUL[size_t(i)];
            const double* value = &d.VALUE[size_t(r * NMAX)];
            const double delta = (value[ORDER[size_t(b)]] - value[ORDER[size_t(a)]]) * dw;
            gain += d.BOUND_G[size_t(r)] * delta * (2.0 * SXY[size_t(r)] + delta);
          }
          if (gain <= 1e-12 * d.sum_k) continue;
          for (int32_t i = 0; i < d.useful; ++i) {
            const int32_t r = d.USEFUL[size_t(i)];
            const double* value = &d.VALUE[size_t(r * NMAX)];
            SXY[size_t(r)] += (value[ORDER[size_t(b)]] - value[ORDER[size_t(a)]]) * dw;
          }
          std::swap(ORDER[size_t(a)], ORDER[size_t(b)]);
          improved = true;
        }
      }
      if (!improved) break;
    }
    const bool mirror = std::find(ORDER.begin(), ORDER.begin() + n, 0) > std::find(ORDER.begin(), ORDER.begin() + n, 1);
    for (int32_t i = 0; i < n; ++i) s.P[size_t(i)] = ORDER[size_t(mirror ? n - 1 - i : i)] + 1;
    score_leaf(s);
  }
}

// depth positions are fixed in P, from both ends inward; bit t of used is
// set for the test markers (from 0) placed there.
void expand(search_state& s, int32_t depth, uint32_t used) {
  const bound_data& d = *s.d;
  const int32_t n = d.n;
  const int32_t k = d.k;
  const int32_t m = n - depth;
  if (m == 0) {
    score_leaf(s);
    return;
  }
  ++s.nodes;
  std::array<double, NMAX> LOWER;
  LOWER.fill(0.0);
  // Filled and used before any child is expanded, so one set serves every depth.
  std::array<double, MAPPING_CAPACITY* NMAX>& HIGH = s.HIGH;
  std::array<double, MAPPING_CAPACITY* NMAX>& LOW = s.LOW;
  std::array<double, MAPPING_CAPACITY* NMAX>& OWN = s.OWN;
  const double* prefix = &s.PREFIX[size_t(depth * k)];
  // Positions are filled from both ends inward (1, n, 2, n-1, ...): the end
  // positions carry the largest weights, so fixing them first narrows the
  // bounds fastest. The free positions form the block first .. first+m-1,
  // of weights w0 + j, j = 0..m-1; this node fills one end of it.
  const int32_t first = (depth + 1) / 2;
  const bool at_left = depth % 2 == 0;
  const int32_t place = at_left ? first : first + m - 1;
  const double w0 = d.WEIGHT[size_t(first)];
  const double w_place = d.WEIGHT[size_t(place)];

  for (int32_t r = 0; r < k; ++r) {
    const double* value = &d.VALUE[size_t(r * NMAX)];
    const uint8_t* sorted = &d.SORTED[size_t(r * NMAX)];
    std::array<double, NMAX> V;
    std::array<uint8_t, NMAX> ID;
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
      const uint8_t t = sorted[j];
      if ((used >> t) & 1u) continue;
      V[size_t(count)] = value[t];
      ID[size_t(count)] = t;
      ++count;
    }
    double ascending = 0.0;
    double descending = 0.0;
    double total = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      ascending += V[size_t(j)] * (w0 + j);
      descending += V[size_t(j)] * (w0 + (m - 1 - j));
      total += V[size_t(j)];
    }
    // Child j puts V[j] at one end; the rest keep their ranks among the
    // other m - 1 weights. Filling the left end moves the values below j up
    // one weight in the ascending pairing and those above it up one in the
    // descending pairing; filling the right end moves those above j down one
    // in the ascending pairing and those below it down one in the other.
    const double bound_k = d.BOUND_K[size_t(r)];
    const double bound_g = d.BOUND_G[size_t(r)];
    double below = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      const double v = V[size_t(j)];
      const double above = total - below - v;
      const double base = prefix[r] + v * w_place;
      const double high = base + ascending - v * (w0 + j) + (at_left ? below : -above);
      const double low = base + descending - v * (w0 + (m - 1 - j)) + (at_left ? above : -below);
      const double f = bound_k - bound_g * std::max(high * high, low * low);
      if (f > 0.0) LOWER[ID[size_t(j)]] += f;
      OWN[size_t(r * NMAX + ID[size_t(j)])] = std::max(f, 0.0);
      HIGH[size_t(r * NMAX + ID[size_t(j)])] = high;
      LOW[size_t(r * NMAX + ID[size_t(j)])] = low;
      below += v;
    }
  }

  // The bound above lets every marker take its own best completion; the
  // markers must share one. For a child whose bound does not drop it yet,
  // each Sxy^2 is replaced by its secant over [low, high], which lies above
  // it there: G Sxy^2 <= G (low + high) Sxy - G low high. The sum over the
  // markers is linear in the completion, with the value of test marker u
  // weighted by c(u) = sum G (low + high) VALUE(u), and is largest when the
  // c(u) go in ascending order to the ascending weights. Markers with
  // BOUND_K <= 0 are left out, which only lowers the bound.
  const double threshold = double(s.best) / s.scale;
  // Children are tried in the order of the first bound: it proved the better
  // guide to a good order early.
  const std::array<double, NMAX> FIRST = LOWER;
  // With two positions left a child has one completion, which the first
  // bound already scores exactly.
  std::array<uint8_t, NMAX> REMAINING;
  int32_t remaining = 0;
  for (int32_t u = 0; u < n; ++u) {
    if (((used >> u) & 1u) == 0) REMAINING[size_t(remaining++)] = uint8_t(u);
  }
  for (int32_t t = 0; t < n && m > 2; ++t) {
    if ((used >> t) & 1u) continue;
    if (!(LOWER[size_t(t)] <= threshold)) continue;
    std::array<double, NMAX> C;  // [u]: the weight of remaining test marker u
    for (int32_t i2 = 0; i2 < remaining; ++i2) C[REMAINING[size_t(i2)]] = 0.0;
    double fixed = d.constant_k;
    // What the other markers leave to this one, with a relative slack for
    // the rounding of these doubles.
    const double budget = threshold + 1e-12 * (threshold + d.sum_k) - LOWER[size_t(t)];
    bool feasible = true;
    for (int32_t i = 0; i < d.useful && feasible; ++i) {
      const int32_t r = d.USEFUL[size_t(i)];
      double high = HIGH[size_t(r * NMAX + t)];
      double low = LOW[size_t(r * NMAX + t)];
      const double g = d.BOUND_G[size_t(r)];
      // An order of this subtree that could still be taken has
      // BOUND_K - G Sxy^2 <= budget + own bound, so |Sxy| >= edge; the
      // secant need only lie above Sxy^2 on what is left of [low, high].
      const double excess = d.BOUND_K[size_t(r)] - (budget + OWN[size_t(r * NMAX + t)]);
      if (excess > 0.0) {
        const double edge = std::sqrt(excess / g) * (1.0 - 1e-12);
        const bool negative = low <= -edge;
        const bool positive = high >= edge;
        if (!negative && !positive) {
          feasible = false;
        } else if (!negative) {
          low = std::max(low, edge);
        } else if (!positive) {
          high = std::min(high, -edge);
        }
      }
      const double slope = g * (low + high);
      const double* value = &d.VALUE[size_t(r * NMAX)];
      fixed += d.BOUND_K[size_t(r)] - slope * (prefix[r] + value[t] * w_place) + g * low * high;
      for (int32_t i2 = 0; i2 < remaining; ++i2) C[REMAINING[size_t(i2)]] += slope * value[REMAINING[size_t(i2)]];
    }
    if (!feasible) {
      LOWER[size_t(t)] = std::numeric_limits<double>::infinity();
      continue;
    }
    std::array<double, NMAX> REST;
    int32_t count = 0;
    for (int32_t i2 = 0; i2 < remaining; ++i2) {
      const uint8_t u = REMAINING[size_t(i2)];
      if (u == t) continue;
      const double c = C[u];
      int32_t place = count++;
      while (place > 0 && REST[size_t(place - 1)] > c) {
        REST[size_t(place)] = REST[size_t(place - 1)];
        --place;
      }
      REST[size_t(place)] = c;
    }
    double linear = 0.0;
    const double rest_w0 = at_left ? w0 + 1 : w0;
    for (int32_t j = 0; j < count; ++j) linear += REST[size_t(j)] * (rest_w0 + j);
    LOWER[size_t(t)] = std::max(LOWER[size_t(t)], fixed - linear);
  }

  // Children by ascending bound. Only orders with test marker 1 (bit 0)
  // before test marker 2 (bit 1) are candidates: while one of them is free
  // it will stand inside the block, so the other may take only the end on
  // its own side.
  std::array<uint8_t, NMAX> CHILD;
  int32_t children = 0;
  for (int32_t t = 0; t < n; ++t) {
    if ((used >> t) & 1u) continue;
    if (t == 0 && !(((used >> 1) & 1u) ? place < s.WHERE[1] : at_left)) continue;
    if (t == 1 && !((used & 1u) ? s.WHERE[0] < place : !at_left)) continue;
    int32_t slot = children++;
    while (slot > 0 && FIRST[CHILD[size_t(slot - 1)]] > FIRST[size_t(t)]) {
      CHILD[size_t(slot)] = CHILD[size_t(slot - 1)];
      --slot;
    }
    CHILD[size_t(slot)] = uint8_t(t);
  }
  double* next_prefix = &s.PREFIX[size_t((depth + 1) * k)];
  for (int32_t c = 0; c < children; ++c) {
    const uint8_t t = CHILD[size_t(c)];
    // Strictly above the best: an order whose total equals it is still
    // scored. FIRST is sorted, so once it is above, every later child is.
    if (FIRST[t] * s.scale > double(s.best)) break;
    if (LOWER[t] * s.scale > double(s.best)) continue;
    s.P[size_t(place)] = t + 1;
    s.WHERE[t] = place;
    for (int32_t r = 0; r < k; ++r) next_prefix[r] = prefix[r] + d.VALUE[size_t(r * NMAX + t)] * w_place;
    expand(s, depth + 1, used | (1u << t));
  }
}

}  // namespace

bool perm_tj_bound(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST, float& SSQ_G,
                   std::span<int32_t> TEST_ORDER, int32_t tight_markers, perm_tj_stats& stats) {
  if (k <= 0 || k > MAPPING_CAPACITY || ntest <= 1 || ntest > PERM_TJ_MAX_NTEST) return false;
  bound_data d;
  if (!prepare_bounds(CORRMATRIX, k, ntest, d)) return false;
  if (d.tight < tight_markers) return false;

  if (d.no_total) {
    stats.path = perm_tj_path::none;
    SSQ_G = SSQ_START;
    return true;
  }

  search_state s;
  s.d = &d;
  s.CORRMATRIX = CORRMATRIX;
  s.scale = std::pow(1.0 - UNIT_ROUNDOFF, double(k)) * (1.0 - 1e-12);
  if (d.constant == k) {
    // Every order has the same total: the first one, the identity, stays.
    for (int32_t i = 0; i < ntest; ++i) s.P[size_t(i)] = i + 1;
    score_leaf(s);
  } else {
    seed_incumbent(s);
    expand(s, 0, 0u);
  }

  stats.path = perm_tj_path::bound;
  stats.nodes += s.nodes;
  stats.leaves += s.leaves;
  SSQ_G = s.best;
  if (s.best_rank >= 0) {
    std::copy_n(s.BEST_P.begin(), ntest, TEST_ORDER.begin());
    std::copy_n(s.BEST_SSQ.begin(), k, SSQ_BEST.begin());
  }
  return true;
}
