// Batch order search: every order of the test markers, scored on several correlation matrices.
#include "common/ssq.h"

#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/constants.h"
#include "common/perm_tj.h"
#include "runtime/stop.h"

namespace {

void check_extent(size_t have, int64_t need, const char* what) {
  if (need > 0 && int64_t(have) < need) {
    fatal(std::string("ssq: ") + what + " holds " + std::to_string(have) + " elements, " + std::to_string(need) +
          " needed");
  }
}

}  // namespace

void ssq(std::span<const float> CORR_STACK, int32_t block_count, int32_t k, int32_t ntest, std::span<float> SSQ_BEST,
         std::span<float> SSQ_G, std::span<int32_t> TEST_ORDER) {
  if (ntest <= 0 || block_count <= 0) return;
  if (ntest > PERM_TJ_MAX_NTEST) {
    fatal("ssq: ntest = " + std::to_string(ntest) + " is above " + std::to_string(PERM_TJ_MAX_NTEST) +
          ", the largest count of test markers whose orders can be enumerated");
  }
  const int64_t rows = int64_t(block_count) * ntest;
  const int32_t columns = k > 0 ? k : 0;
  check_extent(CORR_STACK.size(), rows * columns, "CORR_STACK");
  check_extent(SSQ_BEST.size(), int64_t(block_count) * columns, "SSQ_BEST");
  check_extent(SSQ_G.size(), block_count, "SSQ_G");
  check_extent(TEST_ORDER.size(), rows, "TEST_ORDER");

  std::array<int32_t, PERM_TJ_MAX_NTEST> TEST_SET;
  std::array<int32_t, PERM_TJ_MAX_NTEST> PERM_TEST;
  std::array<int32_t, PERM_TJ_MAX_NTEST + 1> ITER_CONTR;
  // The block being scored and its fits grow with k, which has no bound
  // here: taken once per call, outside the enumeration.
  std::vector<float> COR(size_t(ntest) * size_t(columns));
  std::vector<float> OMAT(static_cast<size_t>(columns));
  for (int32_t i = 0; i < ntest; ++i) {
    TEST_SET[size_t(i)] = i + 1;
    PERM_TEST[size_t(i)] = i;
  }
  for (int32_t i = 0; i <= ntest; ++i) ITER_CONTR[size_t(i)] = i;
  const auto order = std::span<const int32_t>(PERM_TEST).first(size_t(ntest));
  const float no_limit = std::numeric_limits<float>::infinity();

  bool first_order = true;
  int32_t i = 0;
  for (;;) {
    ITER_CONTR[size_t(i)] = ITER_CONTR[size_t(i)] - 1;
    const int32_t j = (i % 2 == 1) ? ITER_CONTR[size_t(i)] : 0;
    std::swap(PERM_TEST[size_t(j)], PERM_TEST[size_t(i)]);

    for (int32_t b = 0; b < block_count; ++b) {
      const int64_t first_row = int64_t(b) * ntest;
      for (int32_t c = 0; c < columns; ++c) {
        for (int32_t t = 0; t < ntest; ++t) {
          COR[size_t(int64_t(c) * ntest + t)] = CORR_STACK[size_t(int64_t(c) * rows + first_row + t)];
        }
      }
      const float total = perm_tj_score(COR, k, ntest, order, 0, no_limit, OMAT);

      if (first_order || SSQ_G[size_t(b)] > total) {
        for (int32_t r = 0; r < k; ++r) SSQ_BEST[size_t(int64_t(r) * block_count + b)] = OMAT[size_t(r)];
        SSQ_G[size_t(b)] = total;
        for (int32_t p = 0; p < ntest; ++p) {
          TEST_ORDER[size_t(int64_t(p) * block_count + b)] = TEST_SET[size_t(PERM_TEST[size_t(p)])];
        }
      }
    }
    first_order = false;

    // Counters that have run down to 0 are reset and the next level is
    // taken; ITER_CONTR[ntest] = ntest ends the scan at the latest there.
    i = 1;
    while (ITER_CONTR[size_t(i)] == 0) {
      ITER_CONTR[size_t(i)] = i;
      i = i + 1;
    }
    if (i >= ntest) return;
  }
}
