// Bootstrap resampling of the working matrix.
#include "common/bootstrap.h"

#include <algorithm>
#include <vector>

#include "runtime/random.h"
#include "runtime/stop.h"

namespace {

// Index of a value u of the generator into `count` places: u * count
// truncated toward zero; u < 1 keeps it below count, the guard only keeps
// the index inside the matrix whatever the value.
int32_t index_of(double u, int32_t count) {
  const int32_t index = int32_t(u * double(count));
  return index == count ? count - 1 : index;
}

// One single draw of the generator as an index into `count` places.
int32_t drawn_index(int32_t count) {
  double u;
  random_number(u);
  return index_of(u, count);
}

}  // namespace

void bootstrap_copy(std::span<const float> SOURCE, std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode) {
  if (datarows <= 0 || n <= 0) return;
  const int64_t cells = int64_t(datarows) * n;
  TALVENOR_CHECK(DATA.size() >= size_t(cells) && SOURCE.size() >= size_t(cells),
                 "bootstrap: DATA holds fewer than datarows * n cells");
  const int64_t draws = mode == 0 ? 2 * cells : cells;
  const uint64_t block = random_reserve(draws);
  const float* const from = SOURCE.data();
  float* const to = DATA.data();
  const size_t rows = size_t(datarows);

  if (mode > 0) {
    // The draw of cell (i, j) is step i * n + j + 1 of the block: marker j's
    // draws start j + 1 steps in and follow each other n steps apart. Four
    // data rows are drawn side by side from four states 4n steps apart, so
    // that their multiplications overlap.
    const uint64_t stride = random_jump_multipliers(uint64_t(n));
    const uint64_t stride4 = random_jump_multipliers(4 * uint64_t(n));
    for (int32_t j = 0; j < n; ++j) {
      const float* const column = from + size_t(j) * rows;
      float* const out = to + size_t(j) * rows;
      // The states after the steps of rows i, i + 1, i + 2 and i + 3.
      uint64_t s0 = random_jump(block, uint64_t(j) + 1);
      uint64_t s1 = random_apply_multipliers(s0, stride);
      uint64_t s2 = random_apply_multipliers(s1, stride);
      uint64_t s3 = random_apply_multipliers(s2, stride);
      size_t i = 0;
      for (; i + 4 <= rows; i += 4) {
        out[i] = column[index_of(random_value_at(s0), datarows)];
        out[i + 1] = column[index_of(random_value_at(s1), datarows)];
        out[i + 2] = column[index_of(random_value_at(s2), datarows)];
        out[i + 3] = column[index_of(random_value_at(s3), datarows)];
        s0 = random_apply_multipliers(s0, stride4);
        s1 = random_apply_multipliers(s1, stride4);
        s2 = random_apply_multipliers(s2, stride4);
        s3 = random_apply_multipliers(s3, stride4);
      }
      for (; i < rows; ++i) {
        out[i] = column[index_of(random_value_at(s0), datarows)];
        s0 = random_apply_multipliers(s0, stride);
      }
    }
    return;
  }

  uint64_t state = block;
  for (int32_t i = 0; i < datarows; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const int32_t r = mode == 0 ? index_of(random_next(state), datarows) : i;
      const int32_t c = index_of(random_next(state), n);
      to[size_t(j) * rows + size_t(i)] = from[size_t(c) * rows + size_t(r)];
    }
  }
}

void bootstrap(std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode) {
  if (datarows <= 0 || n <= 0) return;
  const int64_t cells = int64_t(datarows) * n;
  TALVENOR_CHECK(DATA.size() >= size_t(cells), "bootstrap: DATA holds fewer than datarows * n cells");
  const std::vector<float> SOURCE(DATA.begin(), DATA.begin() + cells);
  bootstrap_copy(SOURCE, DATA, datarows, n, mode);
}

void bootstrap_reference(std::span<float> DATA, int32_t datarows, int32_t n, int32_t mode) {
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
