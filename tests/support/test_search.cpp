// Order search examples and helpers shared by the tests of its routes.
#include "tests/support/test_search.h"

#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include "common/constants.h"
#include "common/linfit.h"
#include "runtime/fp_mode.h"

namespace {

constexpr unsigned FLUSH_TO_ZERO = 1u << 15;
constexpr unsigned DENORMALS_ARE_ZERO = 1u << 6;

}  // namespace

fp_mode_guard::fp_mode_guard(bool job_mode) : saved_(_mm_getcsr()) {
  if (job_mode) {
    set_fp_mode();
  } else {
    _mm_setcsr(saved_ & ~(FLUSH_TO_ZERO | DENORMALS_ARE_ZERO));
  }
}

fp_mode_guard::~fp_mode_guard() { _mm_setcsr(saved_); }

std::vector<search_example> search_examples() {
  const fp_mode_guard mode;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Twenty test markers by two reference markers of distinct values, one
  // cell of column r replaced by v (the whole column when whole is set).
  auto twenty_with = [](int32_t r, float v, bool whole = false) {
    std::vector<float> corr(40);
    for (size_t i = 0; i < corr.size(); ++i) corr[i] = float(i % 7) * 0.125f - float(i) * 0.01f;
    for (int32_t t = 1; t <= 20; ++t) {
      if (whole || t == 13) corr[size_t(corr_cell(20, t, r))] = v;
    }
    return corr;
  };
  // The fit of the column 0.9 0.9 0.9: its float mean is not 0.9.
  const float positions[] = {1.0f, 2.0f, 3.0f}, nines[] = {0.9f, 0.9f, 0.9f};
  float constant_fit = 0.0f;
  linfit(nines, positions, 3, constant_fit);
  const float constant_fit_total = 0.0f + constant_fit + 0.0f;
  const order twenty = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const std::vector<float> two_sentinels = {SENTINEL_SSQ, SENTINEL_SSQ};
  return {
      {"best is the second order", 1, 3, {0.25f, 0.75f, 0.5f}, 0.0f, {1, 3, 2}, {0.0f}, true},
      // 2 1 3 also gives 0 but has rank 5, beyond the half searched.
      {"best is the third order", 1, 3, {0.5f, 0.25f, 0.75f}, 0.0f, {3, 1, 2}, {0.0f}, true},
      {"tie keeps the earlier order",
       2,
       3,
       {0.25f, 0.75f, 0.5f, 0.5f, 0.25f, 0.75f},
       1.5f,
       {1, 3, 2},
       {0.0f, 1.5f},
       true},
      {"one order for two markers", 1, 2, {0.75f, 0.25f}, 0.0f, {1, 2}, {0.0f}, true},
      {"no reference marker takes the identity", 0, 4, {}, 0.0f, {1, 2, 3, 4}, {}, true},
      {"negative k counts as none", -3, 3, {}, 0.0f, {1, 2, 3}, {}, true},
      // 10^18 orders: only the stop at a total of 0 ends this search.
      {"no reference marker, twenty test markers", 0, 20, {}, 0.0f, twenty, {}, false},
      {"exact lines stop the search",
       1,
       16,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       0.0f,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {0.0f},
       false},
      {"no test marker", 2, 0, {}, SSQ_START, {}, two_sentinels, true},
      {"one test marker", 2, 1, {0.1f, 0.2f}, SSQ_START, {SENTINEL_ORDER}, two_sentinels, true},
      {"constant column gives nan totals",
       2,
       3,
       {0.1f, 0.9f, 0.4f, 0.5f, 0.5f, 0.5f},
       SSQ_START,
       order(3, SENTINEL_ORDER),
       two_sentinels,
       true},
      {"nan correlation", 1, 4, {0.1f, nan, 0.3f, 0.2f}, SSQ_START, order(4, SENTINEL_ORDER), {SENTINEL_SSQ}, true},
      // Every total is NaN: only ending before the start finishes these
      // searches of 10^18 orders.
      {"nan column, twenty test markers", 2, 20, twenty_with(2, nan), SSQ_START, order(20, SENTINEL_ORDER),
       two_sentinels, false},
      {"infinity, twenty test markers", 2, 20, twenty_with(1, inf), SSQ_START, order(20, SENTINEL_ORDER), two_sentinels,
       false},
      {"constant column, twenty test markers", 2, 20, twenty_with(2, 0.5f, true), SSQ_START, order(20, SENTINEL_ORDER),
       two_sentinels, false},
      // A constant column whose mean is not its value has a finite fit, the
      // same in every order: the other column decides.
      {"constant column with a finite fit",
       2,
       3,
       {0.9f, 0.9f, 0.9f, 0.25f, 0.75f, 0.5f},
       constant_fit_total,
       {1, 3, 2},
       {constant_fit, 0.0f},
       true},
  };
}
