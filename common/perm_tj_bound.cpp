// Branch and bound order search: the exhaustive search's answer, bit for bit, from a fraction of the orders.
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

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
// children not dropped by their sum, two joint bounds make the markers share
// one completion: a secant bound (see expand) and an ellipsoid bound (see
// joint_bound, where its own rounding argument is written out). A first
// order found by exchanges of test markers (seed_incumbent) lets the bounds
// bite from the first node.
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
// so the bounds use 0 for it too. With a rounding mode other than to nearest
// the analysis does not hold and no bound is proven; nor with
// denormals-are-zero without flush-to-zero, where a subnormal result is read
// as 0 by the next operation, an error of up to l per reading that the model
// above does not count (the job never runs so).

namespace {

constexpr double UNIT_ROUNDOFF = 0x1p-24;
constexpr double FLUSH_ERROR = 0x1p-126;
// Values at or above this magnitude could overflow in the fit's squares;
// no bound is proven for them.
constexpr double LARGEST_VALUE = 0x1p40;
constexpr double DOUBLE_SLACK = 1e-11;
constexpr int32_t NMAX = PERM_TJ_MAX_NTEST;
constexpr uint32_t MXCSR_DAZ = 0x0040;
constexpr uint32_t MXCSR_FTZ = 0x8000;
constexpr uint32_t MXCSR_ROUNDING = 0x6000;
// The ellipsoid bound works in the space of its reference markers up to
// JOINT_MAX of them, beyond in that of the free test markers, and runs only
// for children with at least JOINT_MIN_FREE free positions.
constexpr int32_t JOINT_MAX = 16;
constexpr int32_t JOINT_MIN_FREE = 3;
constexpr int32_t JOINT_PACKED = JOINT_MAX * (JOINT_MAX + 1) / 2;
constexpr int32_t JOINT_STEPS = 8;
// Place of (i, j), i <= j, in a packed symmetric matrix.
constexpr int32_t packed(int32_t i, int32_t j) { return j * (j + 1) / 2 + i; }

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
  // The ellipsoid bound's markers (see joint_bound): JOINT[i] is a marker,
  // IN_JOINT[r] tells whether r is one; ROOT_G[i] = g, G2[i] = g * g and
  // GG[packed(i, j)] = g_i g_j, with g^2 >= BOUND_G.
  int32_t joint = 0;
  std::array<int32_t, MAPPING_CAPACITY> JOINT;
  std::array<uint8_t, MAPPING_CAPACITY> IN_JOINT{};
  std::array<double, MAPPING_CAPACITY> ROOT_G;
  std::array<double, MAPPING_CAPACITY> G2;
  std::array<double, JOINT_PACKED> GG;  // up to JOINT_MAX markers
  // More than JOINT_MAX joint markers: the bound is worked out over the free
  // test markers instead (wide). WIDE_GRAM[u * NMAX + v] = sum_i g_i^2
  // x(u, i) x(v, i) over the joint markers; wide_rows = sum of its diagonal,
  // wide_eta bounds the rounding of its centred blocks (raised).
  bool wide = false;
  std::array<double, NMAX * NMAX> WIDE_GRAM;
  double wide_rows = 0.0;
  double wide_eta = 0.0;
  double joint_k = 0.0;       // sum of their BOUND_K
  double joint_spread = 0.0;  // sum of g^2 max|X|^2, raised
  double joint_delta = 0.0;   // bound on the rounding of the centre a, raised
};

// Fills the bound data; false when no bound can be proven.
bool prepare_bounds(std::span<const float> CORRMATRIX, int32_t k, int32_t n, bound_data& d) {
  const uint32_t csr = _mm_getcsr();
  if ((csr & MXCSR_ROUNDING) != 0) return false;
  const bool daz = (csr & MXCSR_DAZ) != 0;
  if (daz && (csr & MXCSR_FTZ) == 0) return false;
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
  std::array<int32_t, MAPPING_CAPACITY> JOINT_CANDIDATE;
  int32_t candidates = 0;
  std::array<double, MAPPING_CAPACITY> XMAX;
  std::array<double, MAPPING_CAPACITY> ABS_SUM;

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
      d.sum_k += std::fabs(double(fit));
      ++d.constant;
      continue;
    }
    double xmax = 0.0;
    double sum = 0.0;
    double abs_sum = 0.0;
    double sum_squares = 0.0;
    for (int32_t t = 0; t < n; ++t) {
      const float x = CORRMATRIX[size_t(corr_cell(n, t + 1, r + 1))];
      if (!std::isfinite(x) || std::fabs(double(x)) >= LARGEST_VALUE) return false;
      const double v = (daz && std::fabs(x) < FLT_MIN) ? 0.0 : double(x);
      value[t] = v;
      xmax = std::max(xmax, std::fabs(v));
      sum += v;
      abs_sum += std::fabs(v);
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
    // Only a marker whose margin is small beside Syy helps the bounds.
    const bool tight = slack + margin < syy / 8.0;
    if (tight) ++d.tight;
    if (d.BOUND_K[size_t(r)] > 0.0) d.USEFUL[size_t(d.useful++)] = r;
    d.sum_k += std::fabs(d.BOUND_K[size_t(r)]);
    if (tight && d.BOUND_K[size_t(r)] > 0.0) JOINT_CANDIDATE[size_t(candidates++)] = r;
    XMAX[size_t(r)] = xmax;
    ABS_SUM[size_t(r)] = abs_sum;

    std::stable_sort(sorted, sorted + n, [value](uint8_t a, uint8_t b) { return value[a] < value[b]; });
  }

  // The ellipsoid bound's markers: the tight ones, by BOUND_K.
  std::stable_sort(JOINT_CANDIDATE.begin(), JOINT_CANDIDATE.begin() + candidates,
                   [&d](int32_t a, int32_t b) { return d.BOUND_K[size_t(a)] > d.BOUND_K[size_t(b)]; });
  // Raised by 0.1 %, which is far more than the relative rounding of these
  // few operations (see joint_bound for what the figures bound).
  const double raise = 1.001;
  int32_t joint = 0;
  for (int32_t i = 0; i < candidates; ++i) {
    const int32_t r = JOINT_CANDIDATE[size_t(i)];
    // g = sqrt(G) raised: the correctly rounded root is at least
    // sqrt(G)(1 - 2^-53), and the factor beats that and its own rounding.
    // Outside [2^-44, 2^160] (never for correlations) the marker adds its
    // own bound instead.
    const double g = std::sqrt(d.BOUND_G[size_t(r)]) * (1.0 + 0x1p-50);
    if (!(g >= 0x1p-44 && g <= 0x1p160)) continue;
    d.JOINT[size_t(joint)] = r;
    d.IN_JOINT[size_t(r)] = 1;
    d.ROOT_G[size_t(joint)] = g;
    d.G2[size_t(joint)] = g * g;
    d.joint_k += d.BOUND_K[size_t(r)];
    d.joint_spread += g * g * XMAX[size_t(r)] * XMAX[size_t(r)] * raise;
    d.joint_delta += g * (2.0 * points + 8.0) * 0x1p-53 * points * ABS_SUM[size_t(r)] * raise;
    ++joint;
  }
  if (joint < 2) {
    // Too few markers for a joint bound: all add their own.
    d.IN_JOINT.fill(0);
    return true;
  }
  d.wide = joint > JOINT_MAX;
  if (!d.wide) {
    for (int32_t j = 0; j < joint; ++j) {
      for (int32_t i = 0; i <= j; ++i) d.GG[size_t(packed(i, j))] = d.ROOT_G[size_t(i)] * d.ROOT_G[size_t(j)];
    }
  } else {
    double most_row = 0.0;
    for (int32_t u = 0; u < n; ++u) {
      for (int32_t v = 0; v < n; ++v) {
        double gram = 0.0;
        for (int32_t i = 0; i < joint; ++i) {
          const double* value = &d.VALUE[size_t(d.JOINT[size_t(i)] * NMAX)];
          gram += d.G2[size_t(i)] * value[u] * value[v];
        }
        d.WIDE_GRAM[size_t(u * NMAX + v)] = gram;
      }
      d.wide_rows += d.WIDE_GRAM[size_t(u * NMAX + u)];
      most_row = std::max(most_row, d.WIDE_GRAM[size_t(u * NMAX + u)]);
    }
    const double u_d = 0x1p-53;
    d.wide_rows *= raise;
    d.wide_eta = (double(joint + 3) * u_d * d.wide_rows + 4.0 * double(2 * n + 5) * u_d * double(n) * most_row) * raise;
  }
  d.joint_spread *= raise;
  d.joint_delta *= raise;
  d.joint = joint;
  return true;
}

// What one depth of the search keeps while its children are expanded, and
// scratch that no depth keeps across the expansion of a child (defined with
// the ellipsoid bound, below).
struct level_state;
struct bound_scratch;

struct search_state {
  const bound_data* d = nullptr;
  // [depth] for depth 0..n-1, and the shared scratch: in the workspace, so
  // that a level of the recursion takes a few hundred bytes of stack.
  level_state* LEVEL = nullptr;
  bound_scratch* scratch = nullptr;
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
  // [depth]: a lambda at which the ellipsoid bound of the node at that depth
  // was proven (0: none); it holds for every child too (see joint_bound).
  std::array<double, NMAX + 1> LAMBDA{};
  const perm_tj_bound_probe* probe = nullptr;
  int64_t nodes = 0;
  int64_t leaves = 0;
  int64_t joint = 0;
};

// Shows the probe a bound of the child that puts test marker t (from 0) at
// position place; lower is the bound on the total over scale.
void show(search_state& s, int32_t place, int32_t t, perm_tj_bound_kind kind, double lower) {
  s.P[size_t(place)] = t + 1;
  s.probe->visit(s.probe->context, std::span<const int32_t>(s.P).first(size_t(s.d->n)), kind, lower * s.scale, s.best);
  s.P[size_t(place)] = 0;
}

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
  s.P.fill(0);
}

// The ellipsoid bound. At a node the free positions are a block of m
// weights w0 + j, j = 0..m-1, of mean Wbar; every completion gives the free
// test marker u the centred weight y_u = W - Wbar, so that sum y = 0 and
// |y|^2 = rho^2 = m(m^2 - 1)/12 whatever the completion. With x(u, r) the
// values and xbar_r their mean over the free markers,
//   Sxy_r = a_r + sum_u (x(u, r) - xbar_r) y_u,
//   a_r = (sum over the fixed positions of x times weight) + Wbar sum_u x(u, r).
// For the joint markers r (tight, BOUND_K > 0) take g_r with g_r^2 >= BOUND_G
// and s_r = g_r Sxy_r = ah_r + (B y)_r, ah_r = g_r a_r,
// B[r, u] = g_r (x(u, r) - xbar_r), M = B B^T (k x k). Then the total over
// scale is at least
//   constant_k + sum_joint BOUND_K - |s|^2 + sum_others own bound,
// and for every lambda with lambda I - M positive definite and every vector
// c (k) with z = (lambda I - M)^-1 c, e = y - B^T z:
//   lambda c^T z + lambda |y|^2 - |c + B y|^2 = lambda |e|^2 - |B e|^2 >= 0
// (expand with c = lambda z - B B^T z), so |c + B y|^2 <= lambda c^T z +
// lambda rho^2 for every completion. The bound is convex in lambda; a few
// Newton steps on 1/|y(lambda)| - 1/rho (y(lambda) = B^T z) bring lambda
// near its minimum, and any lambda is valid. Since removing a free marker
// takes a positive semidefinite rank-one term out of M, a lambda valid at a
// node is valid for its children, and starts their steps.
//
// Rounding, u = 2^-53, gamma_j = j u / (1 - j u). The figures below are
// computed in double precision from the values VALUE (exact) and the double
// g; c is the computed centre ah~, M~ the computed matrix.
// - No operation underflows or overflows. Values are multiples of 2^-149
//   below 2^40 and weights half-integers, so sums of values and products
//   with weights are multiples of 2^-150, a nonzero mean is at least
//   2^-149/20 and deviations x - mean are multiples of 2^-210; the Gram
//   entries, f d d and their differences are then multiples of 2^-473, and
//   with 2^-44 <= g <= 2^160 (checked) and G max|x|^2 < 2^34 for a tight
//   marker, every nonzero entry of M~ and c lies within [2^-570, 2^60]. The factor and the solution are checked to
//   be 0 or within [2^-480, 2^480], lambda within [2^-300, 2^60], before
//   they are used, so every product and quotient formed is normal, and sums
//   keep the relative error model also for tiny results (next item).
// - Flush-to-zero and denormals-are-zero hold for this double arithmetic
//   too (they are bits of the thread's MXCSR, which governs the double
//   operations as well), so the relative model of a sum cannot rest on
//   gradual underflow: a sum whose exact value were subnormal would be
//   flushed to 0, an absolute error that the model does not count. No sum
//   of the factorisation or the solve is subnormal, because every addend is
//   0 or at least 2^-970 in magnitude: the entries of M~ and c are 0 or
//   within [2^-570, 2^60] (above), lambda' lies within [2^-301, 2^60], and
//   the products L_il L_jl and L_il w~_l are 0 or within [2^-960, 2^960]: a
//   bound is used only when every entry of L and w~ is 0 or within
//   [TINY, HUGE] = [2^-480, 2^480] (in_range, after the run; each entry is
//   written once, so the products formed during the run are of these
//   entries) and no quotient went from a nonzero value to 0 (`lost`). A
//   double of magnitude at least 2^-970 is a multiple of 2^-1022; a sum of
//   such multiples is one too, and so is its rounded value (below 2^-970 it
//   is exact, above it a double of that size), so every partial sum is 0 or
//   at least 2^-1022, a normal number. So no result is flushed and no
//   operand is subnormal, and fl(a + b) = (a + b)(1 + d), |d| <= u, holds
//   for every sum, exactly as under gradual underflow. (The Newton step's
//   vectors z and v are not checked; they only choose the next lambda,
//   which may be any value, and enter no bound.)
// - Centre: the fixed part is a sum of at most n exact products x w, the
//   free sum at most n + 1 additions, |w|, |Wbar| <= n/2; so
//   |c_r - ah_r| <= gamma_(2n+7) g_r n sum_t |x(t, r)|, whose sum over r
//   (raised) is joint_delta. Then |s| <= |c + B y| + joint_delta.
// - Matrix: the node's Gram matrix is summed from the deviations from the
//   computed mean xt = xbar - beta, |beta_r| <= gamma_(m+1) X_r (X_r =
//   max |x|);
//   since sum (x - xbar) = 0, sum (x - xt)_i (x - xt)_j = C_ij + m beta_i
//   beta_j, and the computed C~ is within gamma_(m+3) E_i E_j +
//   m gamma_(m+1)^2 X_i X_j of C (E_i^2 = C~_ii). The child's matrix is C~ - f d d^T with
//   f = m/(m - 1) and d = x_t - xt rounded: with |d| <= 2.01 X and the
//   roundings of f, the products, the difference and the scaling by g_i g_j,
//   |M~_ij - M_ij| <= eps g_i g_j (E_i E_j + f |d_i||d_j| + X_i X_j) with
//   eps = 12(n + 12)u, so |M~ - M|_2 <= |M~ - M|_F <= eta = eps (sum g^2 C~_ii
//   + f sum g^2 d^2 + sum g^2 X^2) (raised by 0.1 %).
// - The downdate's mean: the exact child matrix is C - f a a^T with
//   a = x_t - xbar, the deviation from the exact mean, while the node's
//   deviations and d are taken from the computed mean xt = xbar - beta.
//   Before any rounding, (C + m beta beta^T) - f (a + beta)(a + beta)^T =
//   (C - f a a^T) + (m - f) beta beta^T - f (a beta^T + beta a^T): besides
//   the beta beta^T terms (of order gamma_(m+1)^2, counted above) this
//   leaves the cross term f (a_i beta_j + beta_i a_j), which the list above
//   does not name. With |a| <= 2X and |beta| <= gamma_(m+1) X it is at most
//   4 f gamma_(m+1) X_i X_j: with f <= 4/3 (the ellipsoid bound runs only
//   for children of at least JOINT_MIN_FREE = 3 free positions, so m >= 4)
//   below 5.4 (m + 1) u X_i X_j, and below 11 (m + 1) u X_i X_j even with
//   the cruder f <= 2, |d| <= 2.01 X. It fits within the stated eps: the
//   other errors take from the coefficient of X_i X_j only
//   m gamma_(m+1)^2 + f gamma_(m+1)^2 < u (m <= 20), and those of E_i E_j
//   and f |d_i||d_j| (C~'s gamma_(m+3), d's own rounding, the product, the
//   difference and the scaling: about (m + 9) u) are not raised by it, so
//   every coefficient stays below 11 (n + 1) u + u < eps = 12(n + 12)u, and
//   eta, M~ and the bound stand as computed.
// - Factor: Cholesky of At = fl(lambda' - M~_ii) on the diagonal, -M~_ij off
//   it, with lambda' = fl(lambda - tau), tau <= lambda/2, so that
//   sigma = lambda - lambda' is exact. If it runs to the end, the computed L
//   has L L^T = At + dA, |dA| <= gamma_(k+1) |L||L^T| (the classical backward
//   error result, any order of the inner sums), so |dA_ij| <= gamma_(k+1)
//   |L_i||L_j| (rows of L), |L|_F^2 <= tr|At| / (1 - gamma_(k+1)) and
//   |dA|_2 <= gamma' tr|At|, gamma' = gamma_(k+1) / (1 - gamma_(k+1)). Hence
//   lambda I - M = L L^T + sigma I + D + (M~ - M) - dA, |D_ii| <= u|At_ii|,
//   is at least L L^T + mu I with mu = sigma - u max|At_ii| - eta - gamma'
//   tr|At|; tau is chosen to leave mu >= tau/2 unless it is capped at
//   lambda/2, and the computed mu (its terms raised) is checked to be
//   positive before it is used: a small mu only raises the bound, through
//   |r|^2 / mu below. Every quotient of the factor and of the solve is
//   checked too: one that flush-to-zero took from a nonzero numerator to 0
//   declines the bound (see quotient), so the range checks see every entry
//   as it was computed. With c nonzero, tr|At| |w~|^2 >= |c|^2 >= 2^-388,
//   so the residual term below cannot underflow; with c = 0, w~ and r are 0.
// - Solve: forward substitution gives w~ with (L + dL) w~ = c, |dL| <=
//   gamma_k |L|, so r = c - L w~ has |r| <= gamma_k |L|_F |w~|. With
//   C = L L^T + mu I <= lambda I - M, c^T (lambda I - M)^-1 c <= c^T C^-1 c
//   = max_v (2 v^T c - v^T C v) <= max_v (2 (L^T v)^T w~ - |L^T v|^2) +
//   max_v (2 v^T r - mu |v|^2) = |w~|^2 + |r|^2 / mu.
// - Wide (more than JOINT_MAX joint markers): the same bound in the space
//   of the m' = m - 1 free test markers. With Bh[r, u] = g_r x(u, r) and P
//   the centring over them, B = Bh P, N = B^T B = P K P (K[u, v] = sum_r
//   g_r^2 x(u, r) x(v, r), WIDE_GRAM) and b = B^T c, for lambda I - N
//   positive definite |c + B y|^2 - lambda |y|^2 = |c|^2 + 2 b^T y -
//   y^T (lambda I - N) y <= |c|^2 + b^T (lambda I - N)^-1 b. N and M have
//   the same nonzero eigenvalues, so lambdas carry over. K~ is summed once,
//   within gamma_(k+2) s_u s_v (s_u^2 = K_uu) per entry, so |K~ - K|_F <=
//   gamma_(k+2) sum_u s_u^2; centring a block adds at most 4 gamma_(2n+4)
//   max_u s_u^2 per entry: wide_eta, their sum over the entries (raised),
//   bounds |N~ - N|_2. b~ = centred sum_i x(u, i) fl(g_i c_i) is within
//   rhs_error = (gamma_(k+1) + gamma_(n+3) sqrt(n)) sqrt(sum_u s_u^2) |c|
//   (raised) of b. The entries stay clear of underflow as above (multiples
//   of 2^-495 or 0). The factor and the solve are those above with m' in
//   the place of k, and b^T A^-1 b <= (sqrt(|w~|^2 + |r|^2 / mu) +
//   rhs_error / sqrt(mu))^2, since A >= mu I.
// So sum_joint G Sxy^2 <= (sqrt(lambda (|w~|^2 + |r|^2 / mu + rho^2)) +
// joint_delta)^2 (wide: (sqrt(|c|^2 + that form + lambda rho^2) +
// joint_delta)^2), each factor raised by 2^-40, far more than the relative
// rounding (at most gamma_k) of the sums and products that form it (mu's
// own rounding, a factor 1 + u, included). The
// total's terms are at most sum_k + that bound in size and fewer than 2k + 8,
// so subtracting 1e-12 (sum_k + bound) covers the rounding of their sum.
constexpr double JOINT_EPS = 12.0 * (NMAX + 12) * 0x1p-53 * 1.001;
constexpr double RAISE = 1.0 + 0x1p-40;
constexpr double TINY = 0x1p-480;
constexpr double HUGE = 0x1p480;

// The free test markers' centred Gram matrix over the joint markers at one
// node, worked out once the first child needs it.
struct joint_node {
  bool ready = false;
  std::array<double, JOINT_MAX> SUM;      // sum of the free values
  std::array<double, JOINT_MAX> MEAN;     // SUM / m
  std::array<double, JOINT_PACKED> GRAM;  // sum (x - MEAN_i)(x - MEAN_j)
  double trace = 0.0;                     // sum g_i^2 GRAM_ii
};

void prepare_joint(const bound_data& d, std::span<const uint8_t> FREE, joint_node& node,
                   std::array<double, JOINT_MAX * NMAX>& DEV) {
  const int32_t kj = d.joint;
  const size_t m = FREE.size();
  for (int32_t i = 0; i < kj; ++i) {
    const double* value = &d.VALUE[size_t(d.JOINT[size_t(i)] * NMAX)];
    double sum = 0.0;
    for (size_t u = 0; u < m; ++u) sum += value[FREE[u]];
    const double mean = sum / double(m);
    node.SUM[size_t(i)] = sum;
    node.MEAN[size_t(i)] = mean;
    for (size_t u = 0; u < m; ++u) DEV[size_t(i) * NMAX + u] = value[FREE[u]] - mean;
  }
  node.trace = 0.0;
  for (int32_t j = 0; j < kj; ++j) {
    for (int32_t i = 0; i <= j; ++i) {
      double gram = 0.0;
      for (size_t u = 0; u < m; ++u) gram += DEV[size_t(i) * NMAX + u] * DEV[size_t(j) * NMAX + u];
      node.GRAM[size_t(packed(i, j))] = gram;
    }
    node.trace += d.G2[size_t(j)] * node.GRAM[size_t(packed(j, j))];
  }
  node.ready = true;
}

// v / w, noting in `lost` a nonzero v whose quotient flush-to-zero took to 0:
// such an entry would pass the range checks as an exact 0 while it carries
// an absolute error that the rounding argument does not count.
double quotient(double v, double w, bool& lost) {
  const double q = v / w;
  if (q == 0.0 && v != 0.0) lost = true;
  return q;
}

// Cholesky factor L (row-major, lower) of At = shifted I - M (kj x kj, full);
// false when a pivot is not positive. tr_abs and max_abs: sum and largest of
// |At_ii|; `lost` is set when an entry was flushed to zero (see quotient).
bool factor(const double* M, int32_t kj, double shifted, double* L, double& tr_abs, double& max_abs, bool& lost) {
  tr_abs = 0.0;
  max_abs = 0.0;
  for (int32_t j = 0; j < kj; ++j) {
    const double diagonal = shifted - M[j * kj + j];
    tr_abs += std::fabs(diagonal);
    max_abs = std::max(max_abs, std::fabs(diagonal));
    double pivot = diagonal;
    for (int32_t l = 0; l < j; ++l) pivot -= L[j * kj + l] * L[j * kj + l];
    if (!(pivot > 0.0)) return false;
    const double root = std::sqrt(pivot);
    L[j * kj + j] = root;
    for (int32_t i = j + 1; i < kj; ++i) {
      double v = -M[i * kj + j];
      for (int32_t l = 0; l < j; ++l) v -= L[i * kj + l] * L[j * kj + l];
      L[i * kj + j] = quotient(v, root, lost);
    }
  }
  return true;
}

// x = L^-1 b (forward; `lost` as in factor) or L^-T b (backward); returns
// |x|^2.
double solve_lower(const double* L, int32_t kj, const double* b, double* x, bool& lost) {
  double norm = 0.0;
  for (int32_t i = 0; i < kj; ++i) {
    double v = b[i];
    for (int32_t l = 0; l < i; ++l) v -= L[i * kj + l] * x[l];
    x[i] = quotient(v, L[i * kj + i], lost);
    norm += x[i] * x[i];
  }
  return norm;
}
double solve_upper(const double* L, int32_t kj, const double* b, double* x) {
  double norm = 0.0;
  for (int32_t i = kj - 1; i >= 0; --i) {
    double v = b[i];
    for (int32_t l = i + 1; l < kj; ++l) v -= L[l * kj + i] * x[l];
    x[i] = v / L[i * kj + i];
    norm += x[i] * x[i];
  }
  return norm;
}

// True when every x[i * stride + j], j <= i (a lower triangle), or for
// stride 0 every x[i] (a vector), is 0 or of magnitude within [TINY, HUGE].
bool in_range(const double* x, int32_t count, int32_t stride) {
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = 0; j <= (stride > 0 ? i : 0); ++j) {
      const double a = std::fabs(x[stride > 0 ? i * stride + j : i]);
      if (a != 0.0 && !(a >= TINY && a <= HUGE)) return false;
    }
  }
  return true;
}

// The linear system of the ellipsoid bound for one child: A = lambda I - M
// (dim x dim) and the right-hand side C. Narrow: the form is
// lambda C^T A^-1 C, C the centre c. Wide: |c|^2 (centre, raised) +
// C^T A^-1 C, C = B^T c within rhs_error of the computed one. eta bounds
// |M~ - M|_2.
constexpr int32_t SYSTEM_MAX = std::max(JOINT_MAX, NMAX);
struct joint_system {
  int32_t dim = 0;
  bool wide = false;
  std::array<double, SYSTEM_MAX * SYSTEM_MAX> M;
  std::array<double, SYSTEM_MAX> C;
  double centre = 0.0;
  double rhs_error = 0.0;
  double eta = 0.0;
  double max_diagonal = 0.0;
  double trace = 0.0;
};

// What the node at one depth keeps while its children are expanded: the
// children's bounds (LOWER, with OTHERS the part of the markers outside the
// ellipsoid bound, and FIRST the bound they are tried by), its free test
// markers, its children in the order they are tried, and its Gram matrix.
struct level_state {
  std::array<double, NMAX> LOWER;
  std::array<double, NMAX> OTHERS;
  std::array<double, NMAX> FIRST;
  std::array<uint8_t, NMAX> REMAINING;
  std::array<uint8_t, NMAX> CHILD;
  joint_node node;
};

// Scratch that a node fills and reads before it expands its next child, so
// one set serves every depth: the per-marker bound's values and test markers
// (VALUES, IDS), the secant bound's weights (C, REST), and the ellipsoid
// bound's system, factor and vectors, with the sums that build them.
struct bound_scratch {
  std::array<double, NMAX> VALUES;
  std::array<uint8_t, NMAX> IDS;
  std::array<double, NMAX> C;
  std::array<double, NMAX> REST;
  joint_system sys;
  std::array<double, SYSTEM_MAX * SYSTEM_MAX> L;
  std::array<double, SYSTEM_MAX> W, Z, V;
  std::array<double, JOINT_MAX * NMAX> DEV;
  std::array<double, MAPPING_CAPACITY> SUMS, CENTRE;
};

// The centre c of the child that puts test marker t at the end of the
// node's block (sums: the joint markers' sums over the child's free markers).
void joint_centre(const bound_data& d, uint8_t t, int32_t free, double child_w0, double w_place, const double* prefix,
                  const double* sums, double* c) {
  const double wbar = child_w0 + double(free - 1) / 2.0;
  for (int32_t i = 0; i < d.joint; ++i) {
    const int32_t r = d.JOINT[size_t(i)];
    const double x = d.VALUE[size_t(r * NMAX + t)];
    c[i] = d.ROOT_G[size_t(i)] * ((prefix[r] + x * w_place) + wbar * sums[i]);
  }
}

// Narrow: M = the joint markers' Gram matrix, from the node's by one
// rank-one downdate.
void narrow_system(const bound_data& d, const joint_node& node, uint8_t t, int32_t m, double child_w0, double w_place,
                   const double* prefix, joint_system& sys) {
  const int32_t kj = d.joint;
  sys.dim = kj;
  sys.wide = false;
  std::array<double, JOINT_MAX> SUMS{}, DEV;
  for (int32_t i = 0; i < kj; ++i) {
    const double x = d.VALUE[size_t(d.JOINT[size_t(i)] * NMAX + t)];
    SUMS[size_t(i)] = node.SUM[size_t(i)] - x;
    DEV[size_t(i)] = x - node.MEAN[size_t(i)];
  }
  joint_centre(d, t, m - 1, child_w0, w_place, prefix, SUMS.data(), sys.C.data());
  sys.centre = 0.0;
  for (int32_t i = 0; i < kj; ++i) sys.centre += sys.C[size_t(i)] * sys.C[size_t(i)];
  const double f = double(m) / double(m - 1);
  double deviation = 0.0;
  sys.max_diagonal = 0.0;
  sys.trace = 0.0;
  for (int32_t j = 0; j < kj; ++j) {
    for (int32_t i = 0; i <= j; ++i) {
      const int32_t p = packed(i, j);
      const double v = d.GG[size_t(p)] * (node.GRAM[size_t(p)] - f * DEV[size_t(i)] * DEV[size_t(j)]);
      sys.M[size_t(i * kj + j)] = v;
      sys.M[size_t(j * kj + i)] = v;
    }
    deviation += d.G2[size_t(j)] * DEV[size_t(j)] * DEV[size_t(j)];
    sys.max_diagonal = std::max(sys.max_diagonal, sys.M[size_t(j * kj + j)]);
    sys.trace += std::max(sys.M[size_t(j * kj + j)], 0.0);
  }
  sys.eta = JOINT_EPS * (node.trace + f * deviation + d.joint_spread) * 1.001;
  sys.rhs_error = 0.0;
}

// Wide: M = P K P over the child's free markers (K = WIDE_GRAM, P the
// centring), C = P v with v_u = sum_i x(u, i) (g_i c_i).
void wide_system(const bound_data& d, std::span<const uint8_t> FREE, uint8_t t, int32_t m, double child_w0,
                 double w_place, const double* prefix, joint_system& sys, bound_scratch& scratch) {
  const int32_t kj = d.joint;
  std::array<uint8_t, NMAX> U;
  int32_t dim = 0;
  for (const uint8_t u : FREE) {
    if (u != t) U[size_t(dim++)] = u;
  }
  sys.dim = dim;
  sys.wide = true;
  std::array<double, MAPPING_CAPACITY>& SUMS = scratch.SUMS;
  std::array<double, MAPPING_CAPACITY>& CENTRE = scratch.CENTRE;
  for (int32_t i = 0; i < kj; ++i) {
    const double* value = &d.VALUE[size_t(d.JOINT[size_t(i)] * NMAX)];
    double sum = 0.0;
    for (int32_t a = 0; a < dim; ++a) sum += value[U[size_t(a)]];
    SUMS[size_t(i)] = sum;
  }
  joint_centre(d, t, m - 1, child_w0, w_place, prefix, SUMS.data(), CENTRE.data());
  double centre = 0.0;
  for (int32_t i = 0; i < kj; ++i) {
    centre += CENTRE[size_t(i)] * CENTRE[size_t(i)];
    CENTRE[size_t(i)] *= d.ROOT_G[size_t(i)];  // g_i c_i
  }
  sys.centre = centre * RAISE;
  std::array<double, NMAX> V, ROW;
  double v_mean = 0.0, grand = 0.0;
  for (int32_t a = 0; a < dim; ++a) {
    double v = 0.0;
    for (int32_t i = 0; i < kj; ++i) v += d.VALUE[size_t(d.JOINT[size_t(i)] * NMAX + U[size_t(a)])] * CENTRE[size_t(i)];
    V[size_t(a)] = v;
    v_mean += v;
    double row = 0.0;
    for (int32_t b = 0; b < dim; ++b) row += d.WIDE_GRAM[size_t(U[size_t(a)] * NMAX + U[size_t(b)])];
    ROW[size_t(a)] = row / double(dim);
    grand += ROW[size_t(a)];
  }
  v_mean /= double(dim);
  grand /= double(dim);
  sys.max_diagonal = 0.0;
  sys.trace = 0.0;
  for (int32_t a = 0; a < dim; ++a) {
    sys.C[size_t(a)] = V[size_t(a)] - v_mean;
    for (int32_t b = 0; b < dim; ++b) {
      sys.M[size_t(a * dim + b)] =
          ((d.WIDE_GRAM[size_t(U[size_t(a)] * NMAX + U[size_t(b)])] - ROW[size_t(a)]) - ROW[size_t(b)]) + grand;
    }
    sys.max_diagonal = std::max(sys.max_diagonal, sys.M[size_t(a * dim + a)]);
    sys.trace += std::max(sys.M[size_t(a * dim + a)], 0.0);
  }
  sys.eta = d.wide_eta;
  sys.rhs_error = (double(kj + 2) + 2.0 * double(d.n + 2) * std::sqrt(double(d.n))) * 0x1p-53 *
                  std::sqrt(d.wide_rows * centre) * 1.01 * RAISE;
}

// The ellipsoid bound on total/scale from its system, given base =
// constant_k + joint_k + the other markers' own bounds and rho^2.
// -infinity when nothing was proven. lambda: in, the node's (0: none); out,
// one proven for the child (0: none). Without a probe it stops once the
// bound drops the child or clearly cannot.
double joint_bound(const search_state& s, const joint_system& sys, double rho2, double base, double& lambda) {
  const bound_data& d = *s.d;
  const int32_t dim = sys.dim;
  const bool probing = s.probe != nullptr;
  const double threshold = double(s.best) / s.scale;
  const double outside = sys.wide ? sys.centre : 0.0;
  // The maximum of |c + B y|^2 over the ball is at least |c|^2 +
  // rho^2 M_ii for every i: when even that leaves the total at or below the
  // best, no lambda can drop the child.
  if (!probing && !(base - (sys.centre + rho2 * sys.max_diagonal) > threshold)) {
    lambda = 0.0;
    return -std::numeric_limits<double>::infinity();
  }

  const double u = 0x1p-53;
  const double gamma_k = double(dim) * u / (1.0 - double(dim) * u);
  const double gamma_k1 = double(dim + 1) * u / (1.0 - double(dim + 1) * u);
  const double none = std::numeric_limits<double>::infinity();
  double low = sys.max_diagonal;  // lambda_max(M) is at least every M_ii
  double high = none;
  double best_lower = -none;
  double proven = 0.0;
  double at = lambda > std::max(low, 0.0) ? lambda : std::max(sys.trace * (1.0 + 0x1p-20), 0x1p-290);
  std::array<double, SYSTEM_MAX* SYSTEM_MAX>& L = s.scratch->L;
  std::array<double, SYSTEM_MAX>& W = s.scratch->W;
  std::array<double, SYSTEM_MAX>& Z = s.scratch->Z;
  std::array<double, SYSTEM_MAX>& V = s.scratch->V;
  for (int32_t step = 0; step < JOINT_STEPS; ++step) {
    if (!(at > low)) at = high < none ? 0.5 * (low + high) : std::max(2.0 * low, 0x1p-290);
    if (!(at >= 0x1p-300 && at <= 0x1p60)) break;
    const double spread = sys.max_diagonal + at;
    const double tau =
        std::min(4.0 * (sys.eta + double(dim * (dim + 1) + 1) * u * spread * 1.01) + 0x1p-40 * at, 0.5 * at);
    const double shifted = at - tau;
    const double sigma = at - shifted;  // exact: shifted lies in [at/2, at]
    double tr_abs = 0.0, max_abs = 0.0;
    bool lost = false;
    if (!factor(sys.M.data(), dim, shifted, L.data(), tr_abs, max_abs, lost)) {
      low = at;
      at = high < none ? 0.5 * (low + high) : 2.0 * at;
      continue;
    }
    high = at;
    const double ww = solve_lower(L.data(), dim, sys.C.data(), W.data(), lost);
    tr_abs *= RAISE;
    const double mu = sigma - (u * max_abs + sys.eta + gamma_k1 / (1.0 - gamma_k1) * tr_abs) * RAISE;
    if (mu > 0.0 && !lost && in_range(L.data(), dim, dim) && in_range(W.data(), dim, 0)) {
      const double ww_up = ww * RAISE;
      const double residual = gamma_k * gamma_k * (tr_abs / (1.0 - gamma_k1)) * ww_up / mu * RAISE;
      double most = 0.0;
      if (!sys.wide) {
        most = at * (ww_up + residual + rho2) * RAISE;
      } else {
        const double form = std::sqrt(ww_up + residual) * RAISE + sys.rhs_error / std::sqrt(mu) * RAISE;
        most = (outside + form * form * RAISE + at * rho2 * RAISE) * RAISE;
      }
      const double root = std::sqrt(most) * RAISE + d.joint_delta;
      const double bound = root * root * RAISE;
      const double lower = (base - bound) - 1e-12 * (d.sum_k + bound);
      if (lower > best_lower) {
        best_lower = lower;
        proven = at;
      }
      if (!probing && lower * s.scale > double(s.best)) break;
    }
    // Newton on phi = 1/|y| - 1/rho, with z = L^-T w and v = L^-1 z. Narrow:
    // |y|^2 = at |z|^2 - C^T z (C^T z = |w|^2), d|y|^2/dlambda =
    // -2 (at |v|^2 - |z|^2); wide: y = z, d|y|^2/dlambda = -2 |v|^2.
    const double zz = solve_upper(L.data(), dim, W.data(), Z.data());
    const double vv = solve_lower(L.data(), dim, Z.data(), V.data(), lost);
    const double yy = sys.wide ? zz : at * zz - ww;
    const double h = sys.wide ? outside + ww + at * rho2 : at * (ww + rho2);
    // Past the minimum (|y| <= rho) the convex bound stays above its tangent
    // at `at`, down to lambda_max >= low: when the total cannot pass the best
    // even there, stop.
    if (!probing && yy <= rho2 && !(base - (h - (rho2 - yy) * (at - low)) > threshold)) break;
    double next = 0.5 * (low + at);
    if (yy > 0.0) {
      const double slope = (sys.wide ? vv : at * vv - zz) / (yy * std::sqrt(yy));
      if (slope > 0.0) next = at - (1.0 / std::sqrt(yy) - 1.0 / std::sqrt(rho2)) / slope;
    }
    if (!(next > low)) next = 0.5 * (low + at);
    if (std::fabs(next - at) <= 1e-3 * at) break;
    at = next;
  }
  lambda = proven;
  return best_lower;
}

// The ellipsoid bound of the child that puts test marker t at the end of
// the node's block (FREE: the node's free test markers; node: its Gram
// matrix, worked out here on first use when narrow).
double child_joint_bound(const search_state& s, joint_node& node, std::span<const uint8_t> FREE, uint8_t t, int32_t m,
                         double child_w0, double w_place, const double* prefix, double base, double& lambda) {
  const bound_data& d = *s.d;
  // Either builder sets every field of the system that joint_bound reads.
  joint_system& sys = s.scratch->sys;
  if (d.wide) {
    wide_system(d, FREE, t, m, child_w0, w_place, prefix, sys, *s.scratch);
  } else {
    if (!node.ready) prepare_joint(d, FREE, node, s.scratch->DEV);
    narrow_system(d, node, t, m, child_w0, w_place, prefix, sys);
  }
  const double free = double(m - 1);
  return joint_bound(s, sys, free * (free * free - 1.0) / 12.0, base, lambda);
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
  level_state& level = s.LEVEL[size_t(depth)];
  bound_scratch& scratch = *s.scratch;
  std::array<double, NMAX>& LOWER = level.LOWER;
  LOWER.fill(0.0);
  // [t]: the own bounds of the markers outside the ellipsoid bound.
  std::array<double, NMAX>& OTHERS = level.OTHERS;
  OTHERS.fill(0.0);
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
    std::array<double, NMAX>& V = scratch.VALUES;
    std::array<uint8_t, NMAX>& ID = scratch.IDS;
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
      if (f > 0.0) {
        LOWER[ID[size_t(j)]] += f;
        if (bound_g > 0.0 && d.IN_JOINT[size_t(r)] == 0) OTHERS[ID[size_t(j)]] += f;
      }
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
  std::array<double, NMAX>& FIRST = level.FIRST;
  FIRST = LOWER;
  // With two positions left a child has one completion, which the first
  // bound already scores exactly.
  std::array<uint8_t, NMAX>& REMAINING = level.REMAINING;
  int32_t remaining = 0;
  for (int32_t u = 0; u < n; ++u) {
    if (((used >> u) & 1u) == 0) REMAINING[size_t(remaining++)] = uint8_t(u);
  }
  const bool probing = s.probe != nullptr;
  for (int32_t t = 0; t < n && m > 2; ++t) {
    if ((used >> t) & 1u) continue;
    if (!(LOWER[size_t(t)] <= threshold) && !probing) continue;
    std::array<double, NMAX>& C = scratch.C;  // [u]: the weight of remaining test marker u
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
        // The clamp needs no margin of its own. The budget's 1e-12 covers
        // the rounding of LOWER, threshold and excess, and the factor
        // 1 - 1e-12 that of the quotient and the root, so edge is at most
        // sqrt(excess / G) for the exact excess. An order that can still be
        // taken even meets the bound without the slack that BOUND_K leaves
        // out (shrink times 1e-11 Syy (1 + sum X^2 / Sxx)): its |Sxy| is above
        // edge by at least that slack over G (|Sxy| + edge), which is at
        // least 5e-12 sqrt(Syy sum X^2) since both are at most
        // sqrt(sum X^2 Syy) and G < 1.001 / Sxx. The rounding of low and high
        // is below 1e-13 sqrt(sum X^2 Syy) (the sums that form them), so a
        // computed end beyond -edge or edge is never on the wrong side of an
        // order that can be taken: dropping a side (or the child, when both
        // go) drops no such order, and on what is left the secant bounds it
        // as before, its rounding covered by the slack as without a clamp.
      }
      const double slope = g * (low + high);
      const double* value = &d.VALUE[size_t(r * NMAX)];
      fixed += d.BOUND_K[size_t(r)] - slope * (prefix[r] + value[t] * w_place) + g * low * high;
      for (int32_t i2 = 0; i2 < remaining; ++i2) C[REMAINING[size_t(i2)]] += slope * value[REMAINING[size_t(i2)]];
    }
    if (!feasible) {
      LOWER[size_t(t)] = std::numeric_limits<double>::infinity();
      if (probing) show(s, place, t, perm_tj_bound_kind::secant, LOWER[size_t(t)]);
      continue;
    }
    std::array<double, NMAX>& REST = scratch.REST;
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
    if (probing) show(s, place, t, perm_tj_bound_kind::secant, fixed - linear);
  }

  // Children by ascending bound. Only orders with test marker 1 (bit 0)
  // before test marker 2 (bit 1) are candidates: while one of them is free
  // it will stand inside the block, so the other may take only the end on
  // its own side.
  std::array<uint8_t, NMAX>& CHILD = level.CHILD;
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
  // The ellipsoid bound, for the children that the bounds above leave.
  const bool joint = d.joint >= 2 && m - 1 >= JOINT_MIN_FREE;
  joint_node& node = level.node;
  node.ready = false;
  const double child_w0 = at_left ? w0 + 1 : w0;
  const auto free_markers = std::span<const uint8_t>(REMAINING).first(size_t(remaining));
  // The ellipsoid bound of child t, starting from the node's lambda; lambda
  // is left as one proven for the child (0: none).
  const auto joint_lower = [&](uint8_t t, double& lambda) {
    lambda = s.LAMBDA[size_t(depth)];
    return child_joint_bound(s, node, free_markers, t, m, child_w0, w_place, prefix,
                             d.constant_k + d.joint_k + OTHERS[t], lambda);
  };
  for (int32_t c = 0; c < children; ++c) {
    const uint8_t t = CHILD[size_t(c)];
    double lambda = 0.0;
    if (probing) {
      show(s, place, t, perm_tj_bound_kind::own, FIRST[t]);
      if (joint) {
        const double lower = joint_lower(t, lambda);
        show(s, place, t, perm_tj_bound_kind::joint, lower);
        LOWER[t] = std::max(LOWER[t], lower);
      }
    }
    // Strictly above the best: an order whose total equals it is still
    // scored. FIRST is sorted, so once it is above, every later child is.
    if (FIRST[t] * s.scale > double(s.best)) break;
    if (LOWER[t] * s.scale > double(s.best)) continue;
    if (joint && !probing) {
      const double lower = joint_lower(t, lambda);
      if (lower * s.scale > double(s.best)) {
        ++s.joint;
        continue;
      }
    }
    s.LAMBDA[size_t(depth + 1)] = lambda;
    s.P[size_t(place)] = t + 1;
    s.WHERE[t] = place;
    for (int32_t r = 0; r < k; ++r) next_prefix[r] = prefix[r] + d.VALUE[size_t(r * NMAX + t)] * w_place;
    expand(s, depth + 1, used | (1u << t));
  }
  s.P[size_t(place)] = 0;
}

// Everything a search works in: the bound data and the search state (about
// 95 KB together), a level_state for every depth and the scratch (about
// 45 KB). It lives on the heap, so that a search takes only a few hundred
// bytes of stack per depth (worker threads may have small stacks), and it
// is kept for the thread's next search.
struct bound_workspace {
  bound_data d;
  search_state s;
  std::array<level_state, NMAX> LEVEL;
  bound_scratch scratch;
};

// The calling thread's workspace between its searches (none before its
// first); a search holds it while it runs.
thread_local std::unique_ptr<bound_workspace> idle_workspace;

bool bound_search(bound_workspace& w, std::span<const float> CORRMATRIX, int32_t k, int32_t ntest,
                  std::span<float> SSQ_BEST, float& SSQ_G, std::span<int32_t> TEST_ORDER, int32_t tight_markers,
                  perm_tj_stats& stats, const perm_tj_bound_probe* probe) {
  // Made afresh as a local variable would be: the member initialisers run,
  // and every array without one is written before it is read.
  bound_data& d = *::new (static_cast<void*>(&w.d)) bound_data;
  if (!prepare_bounds(CORRMATRIX, k, ntest, d)) return false;
  // A column of one value neither helps nor hinders the bounds: only the
  // other markers are asked to be tight.
  if (d.tight < std::min(tight_markers, k - d.constant)) return false;

  if (d.no_total) {
    stats.path = perm_tj_path::none;
    SSQ_G = SSQ_START;
    return true;
  }

  search_state& s = *::new (static_cast<void*>(&w.s)) search_state;
  s.d = &d;
  s.LEVEL = w.LEVEL.data();
  s.scratch = &w.scratch;
  s.probe = probe != nullptr && probe->visit != nullptr ? probe : nullptr;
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
  stats.joint += s.joint;
  SSQ_G = s.best;
  if (s.best_rank >= 0) {
    std::copy_n(s.BEST_P.begin(), ntest, TEST_ORDER.begin());
    std::copy_n(s.BEST_SSQ.begin(), k, SSQ_BEST.begin());
  }
  return true;
}

}  // namespace

bool perm_tj_bound(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST, float& SSQ_G,
                   std::span<int32_t> TEST_ORDER, int32_t tight_markers, perm_tj_stats& stats,
                   const perm_tj_bound_probe* probe) {
  if (k <= 0 || k > MAPPING_CAPACITY || ntest <= 1 || ntest > PERM_TJ_MAX_NTEST) return false;
  // The thread's workspace, or a new one for its first search (or for a
  // search that a probe would start inside another).
  std::unique_ptr<bound_workspace> held = std::move(idle_workspace);
  if (!held) held = std::make_unique_for_overwrite<bound_workspace>();
  const bool done = bound_search(*held, CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER, tight_markers, stats, probe);
  if (!idle_workspace) idle_workspace = std::move(held);
  return done;
}
