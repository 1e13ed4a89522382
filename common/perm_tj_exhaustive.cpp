// The exhaustive order search made fast: constant-work enumeration, line fits in SIMD lanes.
#include "common/perm_tj_exhaustive.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "common/constants.h"
#include "common/linfit.h"
#include "common/perm_tj.h"
#include "runtime/stop.h"

namespace {

// Orders scored side by side: their sums form independent chains of
// additions, so that the processor overlaps them instead of waiting for
// each addition of a single chain.
constexpr int32_t BATCH = 4;
constexpr int32_t MAX_LANES = 16;
// A row of the transposed matrix: k correlations padded to whole vectors.
constexpr int32_t ROW_CAPACITY = (MAPPING_CAPACITY + MAX_LANES - 1) / MAX_LANES * MAX_LANES;

typedef float lanes4 __attribute__((vector_size(16)));
typedef float lanes8 __attribute__((vector_size(32)));
typedef float lanes16 __attribute__((vector_size(64)));

// How an order's k fits fill the lanes. When k is at most half the width,
// the lanes split into `groups` groups of group_width lanes (a power of two
// at least k), each group holding the fits of another order; otherwise an
// order takes `chunks` whole vectors (groups = 1, group_width = width).
struct lane_layout {
  int32_t groups = 1;
  int32_t group_width = 1;
  int32_t chunks = 0;
};

lane_layout layout_for(int32_t lanes, int32_t k) {
  const int32_t kk = k > 0 ? k : 0;
  if (2 * kk > lanes || lanes == 1) return {1, lanes, (kk + lanes - 1) / lanes};
  int32_t width = 1;
  while (width < kk) width *= 2;
  return {lanes / width, width, 1};
}

// Everything of a search that does not depend on the order being scored.
struct search_setup {
  int32_t k = 0;
  int32_t ntest = 0;
  lane_layout layout;
  // Floats per row of ROWS: chunks * lanes for one order per vector (lanes
  // for k = 0, so that a row's offset still names its test marker), the
  // group width for several.
  int32_t row_stride = 0;
  int64_t order_count = 0;
  float n = 0.0f;                        // float(ntest)
  float ym = 0.0f;                       // mean of the positions, as linfit forms it
  float Y[PERM_TJ_WALK_CAPACITY] = {};   // positions 1..ntest
  float DY[PERM_TJ_WALK_CAPACITY] = {};  // Y[i] - ym
  // ROWS[(t - 1) * row_stride + (r - 1)] = the correlation of test marker t
  // with reference marker r: one test marker's k correlations lie side by
  // side, so that position i of an order loads its k lane values at once.
  // Lanes beyond k hold float(t), a column with spread; their fits are
  // computed and never read.
  alignas(64) float ROWS[PERM_TJ_WALK_CAPACITY * ROW_CAPACITY] = {};
};

// True when every order's total is NaN, so that no order can be taken and
// the search may end before it starts. That is so when one of the k columns
// has a NaN fit in every order:
// - a column holding a NaN or an infinity: the NaN, or the infinity's
//   inf - inf, reaches the sum, the mean, every deviation and so the fit,
//   whatever the order;
// - a column whose ntest entries all have the same bits: every order then
//   fits the very same vector, so the fit of the identity is every order's
//   fit (NaN when the mean equals the value exactly: the deviations are 0).
// A NaN fit makes the total NaN, since a NaN term makes a sum NaN.
bool every_total_is_nan(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest) {
  float POSITIONS[PERM_TJ_WALK_CAPACITY];
  for (int32_t i = 0; i < ntest; ++i) POSITIONS[i] = float(i + 1);
  for (int32_t r = 1; r <= k; ++r) {
    const std::span<const float> column = CORRMATRIX.subspan(size_t(corr_cell(ntest, 1, r)), size_t(ntest));
    bool same_bits = true;
    for (int32_t t = 0; t < ntest; ++t) {
      if (!std::isfinite(column[size_t(t)])) return true;
      same_bits = same_bits && std::memcmp(&column[size_t(t)], &column[0], sizeof(float)) == 0;
    }
    if (same_bits) {
      float fit = 0.0f;
      linfit(column, std::span<const float>(POSITIONS, size_t(ntest)), ntest, fit);
      if (std::isnan(fit)) return true;
    }
  }
  return false;
}

void prepare(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, int32_t lanes, search_setup& s) {
  s.k = k > 0 ? k : 0;
  s.ntest = ntest;
  s.layout = layout_for(lanes, k);
  s.row_stride = s.layout.groups > 1 ? s.layout.group_width : (s.layout.chunks > 0 ? s.layout.chunks : 1) * lanes;
  s.n = float(ntest);
  float sum_y = 0.0f;
  for (int32_t i = 0; i < ntest; ++i) {
    s.Y[i] = float(i + 1);
    sum_y += s.Y[i];
  }
  s.ym = sum_y / s.n;
  for (int32_t i = 0; i < ntest; ++i) s.DY[i] = s.Y[i] - s.ym;
  for (int32_t t = 1; t <= ntest; ++t) {
    float* row = s.ROWS + int64_t(t - 1) * s.row_stride;
    for (int32_t r = 1; r <= s.row_stride; ++r) {
      row[r - 1] = r <= s.k ? CORRMATRIX[size_t(corr_cell(ntest, t, r))] : float(t);
    }
  }
}

// One step of the walk, inlined into the searches.
[[gnu::always_inline]] inline int32_t walk_step(perm_tj_walk& walk) {
  const int32_t digits = walk.nset - 1;
  if (digits <= 0 || walk.FOCUS[0] == digits) {
    perm_tj_walk_start(walk.nset, walk);
    return -1;
  }
  // Digit j, the value nset - j, moves; when it reaches either end of its
  // sweep it turns, and the focus passes to the next digit that may move.
  const auto j = size_t(walk.FOCUS[0]);
  walk.FOCUS[0] = 0;
  const int32_t step = walk.DIRECTION[j];
  const int32_t digit = walk.DIGIT[j] + step;
  walk.DIGIT[j] = digit;
  if (digit == 0 || digit == walk.nset - int32_t(j) - 1) {
    walk.DIRECTION[j] = -step;
    walk.FOCUS[j] = walk.FOCUS[j + 1];
    walk.FOCUS[j + 1] = int32_t(j) + 1;
  }
  const int32_t value = walk.nset - int32_t(j);
  const int32_t from = walk.INVERSE[size_t(value)];
  const int32_t to = from - step;
  const int32_t other = walk.P[size_t(to)];
  walk.P[size_t(to)] = value;
  walk.P[size_t(from)] = other;
  walk.INVERSE[size_t(value)] = to;
  walk.INVERSE[size_t(other)] = from;
  walk.rank = walk.rank + 1;
  return from < to ? from : to;
}

// The line fits of the BATCH * G orders of a batch, in BATCH vectors of W
// lanes, G orders to a vector (G = 1: chunk by chunk of k). OFFSET[o][i] is
// the offset in ROWS of the row of the test marker at position i of order o;
// the fit of reference marker r of order o goes to SSQ_S[o * row_stride +
// r - 1]. Each lane performs linfit's operations on its reference marker's
// column in linfit's order: sums from 0 in position order, true divisions,
// no fused multiply-add (the build forbids contraction).
template <typename V, int32_t W, int32_t G>
[[gnu::always_inline]] inline void score_batch(const search_setup& s,
                                               const int32_t (&OFFSET)[BATCH * G][PERM_TJ_WALK_CAPACITY],
                                               float* SSQ_S) {
  constexpr int32_t GW = W / G;
  const int32_t ntest = s.ntest;
  // Several orders to a vector: their rows are gathered once into whole
  // vectors, which the three passes then read.
  alignas(64) float PACKED[G > 1 ? BATCH : 1][G > 1 ? PERM_TJ_WALK_CAPACITY : 1][W];
  if constexpr (G > 1) {
    for (int32_t b = 0; b < BATCH; ++b) {
      for (int32_t i = 0; i < ntest; ++i) {
        for (int32_t g = 0; g < G; ++g) {
          std::memcpy(&PACKED[b][i][g * GW], s.ROWS + OFFSET[b * G + g][i], sizeof(float) * GW);
        }
      }
    }
  }
  const int32_t chunks = s.layout.chunks;
  for (int32_t c = 0; c < chunks; ++c) {
    const float* rows = s.ROWS + c * W;
    auto at = [&](int32_t b, int32_t i) -> const float* {
      if constexpr (G > 1) {
        return PACKED[b][i];
      } else {
        return rows + OFFSET[b][i];
      }
    };
    V sum_x[BATCH];
    for (int32_t b = 0; b < BATCH; ++b) sum_x[b] = V{};
    for (int32_t i = 0; i < ntest; ++i) {
#pragma GCC unroll 4
      for (int32_t b = 0; b < BATCH; ++b) {
        V x;
        std::memcpy(&x, at(b, i), sizeof x);
        sum_x[b] += x;
      }
    }
    V xm[BATCH];
    for (int32_t b = 0; b < BATCH; ++b) xm[b] = sum_x[b] / s.n;

    V sxy[BATCH];
    V sxx[BATCH];
    for (int32_t b = 0; b < BATCH; ++b) sxy[b] = sxx[b] = V{};
    for (int32_t i = 0; i < ntest; ++i) {
      const float dy = s.DY[i];
#pragma GCC unroll 4
      for (int32_t b = 0; b < BATCH; ++b) {
        V x;
        std::memcpy(&x, at(b, i), sizeof x);
        const V dx = x - xm[b];
        sxy[b] += dx * dy;
        sxx[b] += dx * dx;
      }
    }
    V slope[BATCH];
    V intercept[BATCH];
    for (int32_t b = 0; b < BATCH; ++b) {
      slope[b] = sxy[b] / sxx[b];
      intercept[b] = s.ym - xm[b] * slope[b];
    }

    V ssq[BATCH];
    for (int32_t b = 0; b < BATCH; ++b) ssq[b] = V{};
    for (int32_t i = 0; i < ntest; ++i) {
      const float y = s.Y[i];
#pragma GCC unroll 4
      for (int32_t b = 0; b < BATCH; ++b) {
        V x;
        std::memcpy(&x, at(b, i), sizeof x);
        const V residual = (y - intercept[b]) - slope[b] * x;
        ssq[b] += residual * residual;
      }
    }
    for (int32_t b = 0; b < BATCH; ++b) {
      if constexpr (G > 1) {
        alignas(64) float lane[W];
        std::memcpy(lane, &ssq[b], sizeof(V));
        for (int32_t g = 0; g < G; ++g) {
          std::memcpy(SSQ_S + (b * G + g) * s.row_stride, &lane[g * GW], sizeof(float) * GW);
        }
      } else {
        std::memcpy(SSQ_S + b * s.row_stride + c * W, &ssq[b], sizeof(V));
      }
    }
  }
}

// The search on W lanes, G orders to a vector: orders in rank order,
// BATCH * G at a time, each order's total and the strict comparison in rank
// order as the reference forms them.
template <typename V, int32_t W, int32_t G>
[[gnu::always_inline]] inline void search_lanes(const search_setup& s, float* SSQ_BEST, float& SSQ_G,
                                                int32_t* TEST_ORDER) {
  constexpr int32_t ORDERS = BATCH * G;
  const int32_t ntest = s.ntest;
  perm_tj_walk walk;
  perm_tj_walk_start(ntest, walk);
  int32_t offset_now[PERM_TJ_WALK_CAPACITY] = {};
  for (int32_t i = 0; i < ntest; ++i) offset_now[i] = i * s.row_stride;
  int32_t OFFSET[ORDERS][PERM_TJ_WALK_CAPACITY];
  // BATCH * ROW_CAPACITY holds the batch in either layout: BATCH orders of
  // up to ROW_CAPACITY fits, or BATCH * G orders of W / G.
  alignas(64) float SSQ_S[BATCH * ROW_CAPACITY];

  for (int64_t left = s.order_count; left > 0;) {
    const int32_t count = left < ORDERS ? int32_t(left) : ORDERS;
    for (int32_t o = 0; o < ORDERS; ++o) {
      if (o >= count) {
        // Past the end: score the batch's first order again, unread.
        std::memcpy(OFFSET[o], OFFSET[0], sizeof offset_now);
        continue;
      }
      // The whole fixed-size array: a few vector moves, no loop.
      std::memcpy(OFFSET[o], offset_now, sizeof offset_now);
      // One step beyond the last order scored is still inside the
      // enumeration (its second half), so the walk never wraps here.
      const int32_t i = walk_step(walk);
      const int32_t swapped = offset_now[i];
      offset_now[i] = offset_now[i + 1];
      offset_now[i + 1] = swapped;
    }
    score_batch<V, W, G>(s, OFFSET, SSQ_S);

    for (int32_t o = 0; o < count; ++o) {
      const float* ssq = SSQ_S + o * s.row_stride;
      float total = 0.0f;
      for (int32_t r = 0; r < s.k; ++r) total += ssq[r];
      if (SSQ_G > total) {
        SSQ_G = total;
        for (int32_t i = 0; i < ntest; ++i) TEST_ORDER[i] = OFFSET[o][i] / s.row_stride + 1;
        for (int32_t r = 0; r < s.k; ++r) SSQ_BEST[r] = ssq[r];
      }
      // A total is never below 0 (nor -0: every sum starts at +0 and adds
      // squares), so nothing can replace a best of 0.
      if (SSQ_G == 0.0f) return;
    }
    left -= count;
  }
}

// One search per path and lane grouping; the lane count W fixes which
// groupings exist (G = 1, 2, 4, ..., W).
template <typename V, int32_t W>
[[gnu::always_inline]] inline void search_grouped(const search_setup& s, float* SSQ_BEST, float& SSQ_G,
                                                  int32_t* TEST_ORDER) {
  switch (s.layout.groups) {
    case 1:
      search_lanes<V, W, 1>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
      return;
    case 2:
      if constexpr (W >= 2) search_lanes<V, W, 2>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
      return;
    case 4:
      if constexpr (W >= 4) search_lanes<V, W, 4>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
      return;
    case 8:
      if constexpr (W >= 8) search_lanes<V, W, 8>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
      return;
    default:
      if constexpr (W >= 16) search_lanes<V, W, 16>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
      return;
  }
}

void search_scalar(const search_setup& s, float* SSQ_BEST, float& SSQ_G, int32_t* TEST_ORDER) {
  search_lanes<float, 1, 1>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
}

#if defined(__x86_64__)
// 128-bit vectors are part of every x86-64 processor: no target needed.
void search_sse2(const search_setup& s, float* SSQ_BEST, float& SSQ_G, int32_t* TEST_ORDER) {
  search_grouped<lanes4, 4>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
}

__attribute__((target("avx2"))) void search_avx2(const search_setup& s, float* SSQ_BEST, float& SSQ_G,
                                                 int32_t* TEST_ORDER) {
  search_grouped<lanes8, 8>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
}

__attribute__((target("avx512f"))) void search_avx512(const search_setup& s, float* SSQ_BEST, float& SSQ_G,
                                                      int32_t* TEST_ORDER) {
  search_grouped<lanes16, 16>(s, SSQ_BEST, SSQ_G, TEST_ORDER);
}
#endif

int32_t path_lanes(perm_tj_isa path) {
  switch (path) {
    case perm_tj_isa::sse2:
      return 4;
    case perm_tj_isa::avx2:
      return 8;
    case perm_tj_isa::avx512:
      return 16;
    case perm_tj_isa::scalar:
      break;
  }
  return 1;
}

bool path_runs(perm_tj_isa path) {
  switch (path) {
    case perm_tj_isa::scalar:
      return true;
#if defined(__x86_64__)
    case perm_tj_isa::sse2:
      return true;
    // The processor's features are read once by a constructor of the
    // compiler's runtime, before main; these only look them up, so threads
    // may ask at the same time. They include the operating system's support
    // for the wider registers.
    case perm_tj_isa::avx2:
      return __builtin_cpu_supports("avx2");
    case perm_tj_isa::avx512:
      return __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

constexpr perm_tj_isa ALL_PATHS[] = {perm_tj_isa::scalar, perm_tj_isa::sse2, perm_tj_isa::avx2, perm_tj_isa::avx512};

}  // namespace

void perm_tj_walk_start(int32_t nset, perm_tj_walk& walk) {
  if (nset > PERM_TJ_WALK_CAPACITY) {
    fatal("perm_tj_walk_start: nset = " + std::to_string(nset) + " is above " + std::to_string(PERM_TJ_WALK_CAPACITY) +
          ", the largest set whose number of orders fits a 64-bit integer");
  }
  const int32_t n = nset > 0 ? nset : 0;
  walk.nset = n;
  walk.rank = 0;
  for (int32_t i = 0; i < n; ++i) {
    walk.P[size_t(i)] = i + 1;
    walk.INVERSE[size_t(i + 1)] = i;
  }
  const int32_t digits = n > 1 ? n - 1 : 0;
  for (int32_t j = 0; j < digits; ++j) {
    walk.DIGIT[size_t(j)] = 0;
    walk.DIRECTION[size_t(j)] = 1;
    walk.FOCUS[size_t(j)] = j;
  }
  walk.FOCUS[size_t(digits)] = digits;
}

int32_t perm_tj_walk_next(perm_tj_walk& walk) { return walk_step(walk); }

const char* perm_tj_path_name(perm_tj_isa path) {
  switch (path) {
    case perm_tj_isa::scalar:
      return "scalar";
    case perm_tj_isa::sse2:
      return "sse2";
    case perm_tj_isa::avx2:
      return "avx2";
    case perm_tj_isa::avx512:
      return "avx512";
  }
  return "unknown";
}

std::vector<perm_tj_isa> perm_tj_paths() {
  std::vector<perm_tj_isa> paths;
  for (perm_tj_isa path : ALL_PATHS) {
    if (path_runs(path)) paths.push_back(path);
  }
  return paths;
}

perm_tj_isa perm_tj_path_for(int32_t k) {
  // Measured on the development machine: one 512-bit operation costs nearly
  // as much as two 256-bit ones, and packing several orders into a vector
  // gains little, so AVX-512 pays only where it needs fewer vectors per
  // order than AVX2 (k above 8).
  const lane_layout wide = layout_for(16, k);
  const lane_layout narrow = layout_for(8, k);
  if (path_runs(perm_tj_isa::avx512) && wide.chunks < narrow.chunks) return perm_tj_isa::avx512;
  if (path_runs(perm_tj_isa::avx2)) return perm_tj_isa::avx2;
  if (path_runs(perm_tj_isa::sse2)) return perm_tj_isa::sse2;
  return perm_tj_isa::scalar;
}

void perm_tj_exhaustive(std::span<const float> CORRMATRIX, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
                        float& SSQ_G, std::span<int32_t> TEST_ORDER) {
  perm_tj_exhaustive_path(perm_tj_path_for(k), CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
}

void perm_tj_exhaustive_path(perm_tj_isa path, std::span<const float> CORRMATRIX, int32_t k, int32_t ntest,
                             std::span<float> SSQ_BEST, float& SSQ_G, std::span<int32_t> TEST_ORDER) {
  if (!path_runs(path)) {
    fatal(std::string("perm_tj_exhaustive: the ") + perm_tj_path_name(path) + " path does not run on this processor");
  }
  // The reports and their order are those of the straightforward search.
  const int64_t order_count = perm_tj_check_search(CORRMATRIX, k, ntest, SSQ_BEST, TEST_ORDER);
  SSQ_G = SSQ_START;
  if (order_count <= 0) return;
  // A NaN or constant marker makes NaN correlations: then nothing would be
  // taken after ntest!/2 orders either.
  if (every_total_is_nan(CORRMATRIX, k, ntest)) return;

  // About 9 KB, on the heap: the search keeps its stack small for worker
  // threads of a small stack size.
  const auto setup = std::make_unique_for_overwrite<search_setup>();
  search_setup& s = *setup;
  prepare(CORRMATRIX, k, ntest, path_lanes(path), s);
  s.order_count = order_count;
  switch (path) {
#if defined(__x86_64__)
    case perm_tj_isa::sse2:
      search_sse2(s, SSQ_BEST.data(), SSQ_G, TEST_ORDER.data());
      return;
    case perm_tj_isa::avx2:
      search_avx2(s, SSQ_BEST.data(), SSQ_G, TEST_ORDER.data());
      return;
    case perm_tj_isa::avx512:
      search_avx512(s, SSQ_BEST.data(), SSQ_G, TEST_ORDER.data());
      return;
#endif
    default:
      search_scalar(s, SSQ_BEST.data(), SSQ_G, TEST_ORDER.data());
      return;
  }
}
