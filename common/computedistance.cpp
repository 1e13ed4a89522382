// Correlation table of test markers against reference markers over the data as read.
#include "common/computedistance.h"

#include <string>

#include "common/constants.h"
#include "common/pearsoncorrelation.h"
#include "runtime/stop.h"

namespace {

void check_extent(size_t have, int64_t need, const char* what) {
  if (need > 0 && int64_t(have) < need) {
    fatal(std::string("computedistance: ") + what + " holds " + std::to_string(have) + " elements, " +
          std::to_string(need) + " needed");
  }
}

}  // namespace

void computedistance(std::span<const float> RAWDATA, std::span<const int32_t> REFSET, std::span<const int32_t> TESTSET,
                     int32_t n, int32_t k, int32_t datarows, std::span<float> CORRDATA) {
  // In 64 bits, so that no pair of extreme counts overflows.
  const int64_t ntest = int64_t(n) - int64_t(k);
  if (ntest <= 0 || k <= 0) return;
  check_extent(TESTSET.size(), ntest, "TESTSET");
  check_extent(REFSET.size(), k, "REFSET");
  check_extent(CORRDATA.size(), ntest * k, "CORRDATA");
  check_extent(RAWDATA.size(), int64_t(n) * datarows, "RAWDATA");

  for (int32_t i = 1; i <= int32_t(ntest); ++i) {
    for (int32_t j = 1; j <= k; ++j) {
      // The column numbers come from the caller's sets: each is checked where
      // its column is taken, and so is the first row of a column.
      const auto test_column = int32_t(check_index(TESTSET[size_t(i - 1)], 1, n, "RAWDATA column"));
      check_index(1, 1, datarows, "RAWDATA row");
      const auto ref_column = int32_t(check_index(REFSET[size_t(j - 1)], 1, n, "RAWDATA column"));
      const auto X = RAWDATA.subspan(size_t(marker_cell(datarows, 1, test_column)), size_t(datarows));
      const auto Y = RAWDATA.subspan(size_t(marker_cell(datarows, 1, ref_column)), size_t(datarows));
      pearsoncorrelation(datarows, X, Y, CORRDATA[size_t(corr_cell(int32_t(ntest), i, j))]);
    }
  }
}
