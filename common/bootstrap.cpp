// Bootstrap resampling of the working matrix.
#include "common/bootstrap.h"

#include <algorithm>
#include <vector>

#include "runtime/random.h"
#include "runtime/stop.h"

namespace {

// u * count truncated toward zero; u < 1 keeps it below count, the guard
// only keeps the index inside the matrix whatever the value.
int32_t drawn_index(int32_t count) {
  double u;
  random_number(u);
  int32_t index = int32_t(u * double(count));
  return index == count ? count - 1 : index;
}

}  // namespace

void bootstrap(std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode) {
  if (datarows <= 0 || n <= 0) return;
  const int64_t cells = int64_t(datarows) * n;
  TALVENOR_CHECK(DATA.size() >= size_t(cells), "bootstrap: DATA holds fewer than datarows * n cells");

  auto place = [datarows](int32_t i, int32_t j) { return size_t(int64_t(j) * datarows + i); };
  std::vector<float> BOOTSTRAPED_DATA(static_cast<size_t>(cells));
  for (int32_t i = 0; i < datarows; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t r = mode >= 0 ? drawn_index(datarows) : i;
      const int32_t c = mode > 0 ? j : drawn_index(n);
      BOOTSTRAPED_DATA[place(i, j)] = DATA[place(r, c)];
    }
  }
  std::copy(BOOTSTRAPED_DATA.begin(), BOOTSTRAPED_DATA.end(), DATA.begin());
}
