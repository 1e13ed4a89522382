// Shuffle of all cells of the working matrix, and the pair sort it uses.
#include "common/shuffle.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "runtime/random.h"
#include "runtime/stop.h"

// LAPACK's character comparison and argument report, Fortran calling
// convention: arguments by reference, each character argument followed by
// its length as a hidden trailing argument.
extern "C" {
int lsame_(const char* ca, const char* cb, size_t ca_length, size_t cb_length);
void xerbla_(const char* srname, const int* info, size_t srname_length);
}

void shuffle(std::span<float> DATA, int32_t datarows, int32_t n) {
  // The count must describe real cells: a product that a 32-bit count cannot
  // hold, or one of two negative counts, would address cells outside DATA, so
  // it is handed to the sort as a negative count and reported there.
  int64_t product = int64_t(datarows) * n;
  int32_t cell_count;
  if (product > std::numeric_limits<int32_t>::max() || product < std::numeric_limits<int32_t>::min() ||
      (datarows < 0 && n < 0)) {
    cell_count = -1;
  } else {
    cell_count = int32_t(product);
  }
  if (cell_count > 0) {
    TALVENOR_CHECK(DATA.size() >= size_t(cell_count), "shuffle: DATA holds fewer than datarows * n cells");
  }

  const size_t cells = cell_count > 0 ? size_t(cell_count) : 0;
  std::vector<double> RANDOMINDEX(2 * cells);
  for (size_t c = 0; c < cells; ++c) {
    random_number(RANDOMINDEX[2 * c]);
    RANDOMINDEX[2 * c + 1] = double(c);
  }

  int32_t info = 0;
  shuffle_index_dlasrt('I', cell_count, RANDOMINDEX, info);
  if (cells == 0) return;

  // Cells are numbered row by row but stored marker by marker.
  auto place = [datarows, n](int64_t cell) { return (cell % n) * datarows + cell / n; };
  std::vector<float> TMP(cells);
  for (size_t j = 0; j < cells; ++j) {
    int64_t src = int64_t(RANDOMINDEX[2 * j + 1]);
    TMP[size_t(place(int64_t(j)))] = DATA[size_t(place(src))];
  }
  std::copy(TMP.begin(), TMP.end(), DATA.begin());
}

void shuffle_index_dlasrt(char ID, int32_t pair_count, std::span<double> D, int32_t& info) {
  constexpr int32_t INSERTION_LIMIT = 20;  // longest end - start sorted by insertion
  constexpr int32_t STACK_SIZE = 32;

  info = 0;
  bool increasing = false;
  const char upper_d = 'D';
  const char upper_i = 'I';
  if (lsame_(&ID, &upper_d, 1, 1)) {
    increasing = false;
  } else if (lsame_(&ID, &upper_i, 1, 1)) {
    increasing = true;
  } else {
    info = -1;
  }
  if (info == 0 && pair_count < 0) info = -2;
  if (info != 0) {
    // xerbla prints its own report and may end the process itself; the
    // ending is claimed first, so that an ending arriving from another
    // thread meanwhile adds nothing. Some LAPACK builds only print: the job
    // then ends all the same, as a failure.
    const int parameter = -info;
    end_after_own_report([&parameter] { xerbla_("DLASRT", &parameter, 6); });
  }
  if (pair_count <= 1) return;
  TALVENOR_CHECK(D.size() / 2 >= size_t(pair_count), "shuffle_index_dlasrt: D holds fewer than pair_count pairs");

  // Pairs are numbered from 1, as the ranges on the stack are. Positions
  // are 64-bit so that stepping one past a range ending at 2147483647 stays
  // defined.
  auto key = [&D](int64_t p) { return D[2 * size_t(p - 1)]; };
  auto swap_pairs = [&D](int64_t p, int64_t q) {
    std::swap(D[2 * size_t(p - 1)], D[2 * size_t(q - 1)]);
    std::swap(D[2 * size_t(p - 1) + 1], D[2 * size_t(q - 1) + 1]);
  };
  // "Before" in the requested direction; false whenever a NaN takes part.
  auto before = [increasing](double a, double b) { return increasing ? a < b : a > b; };

  std::array<std::pair<int32_t, int32_t>, STACK_SIZE> STACK;
  int32_t stkpnt = 0;
  STACK[stkpnt++] = {1, pair_count};

  while (stkpnt > 0) {
    const auto [start, end] = STACK[--stkpnt];
    if (end - start <= INSERTION_LIMIT && end - start > 0) {
      for (int64_t i = start + 1; i <= end; ++i) {
        for (int64_t j = i; j >= start + 1; --j) {
          if (!before(key(j), key(j - 1))) break;
          swap_pairs(j, j - 1);
        }
      }
    } else if (end - start > INSERTION_LIMIT) {
      const double d1 = key(start);
      const double d2 = key(end);
      const double d3 = key(start + (end - start) / 2);
      // The median of the three keys, by increasing order whatever the
      // direction: only the partition's comparisons depend on it.
      double p;
      if (d1 < d2) {
        p = d3 < d1 ? d1 : (d3 < d2 ? d3 : d2);
      } else {
        p = d3 < d2 ? d2 : (d3 < d1 ? d3 : d1);
      }

      int64_t i = int64_t(start) - 1;
      int64_t j = int64_t(end) + 1;
      for (;;) {
        do {
          --j;
        } while (before(p, key(j)));
        do {
          ++i;
        } while (before(key(i), p));
        if (i >= j) break;
        swap_pairs(i, j);
      }

      // The longer part goes first, so that the shorter one is sorted next
      // and the stack never holds more than one range per halving.
      TALVENOR_CHECK(stkpnt + 2 <= STACK_SIZE, "shuffle_index_dlasrt: range stack overflow");
      const int32_t split = int32_t(j);  // start <= j < end
      if (split - start > end - split - 1) {
        STACK[stkpnt++] = {start, split};
        STACK[stkpnt++] = {split + 1, end};
      } else {
        STACK[stkpnt++] = {split + 1, end};
        STACK[stkpnt++] = {start, split};
      }
    }
  }
}
