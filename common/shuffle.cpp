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

namespace {

// The count must describe real cells: a product that a 32-bit count cannot
// hold, or one of two negative counts, would address cells outside DATA, so
// it is handed to the sort as a negative count and reported there.
int32_t cell_count_of(int32_t datarows, int32_t n) {
  const int64_t product = int64_t(datarows) * n;
  if (product > std::numeric_limits<int32_t>::max() || product < std::numeric_limits<int32_t>::min() ||
      (datarows < 0 && n < 0)) {
    return -1;
  }
  return int32_t(product);
}

// A negative cell count reaches the sort, whose argument report ends the job.
void report_cell_count(int32_t cell_count) {
  int32_t info = 0;
  shuffle_index_dlasrt('I', cell_count, {}, info);
}

constexpr uint32_t key_of(uint64_t pair) { return uint32_t(pair >> 32); }

// The pivot of a range from its first (d1), last (d2) and middle (d3) keys:
// their median by ordered comparisons, as the sort specifies it (with a NaN
// among doubles the comparisons decide which key it is).
template <class Key>
constexpr Key pivot_of(Key d1, Key d2, Key d3) {
  if (d1 < d2) return d3 < d1 ? d1 : (d3 < d2 ? d3 : d2);
  return d3 < d2 ? d2 : (d3 < d1 ? d3 : d1);
}

// Insertion of each pair into the sorted run before it, moving the larger
// pairs up one place: the same arrangement as exchanging neighbours while
// the later key is strictly smaller.
void insertion_sort(uint64_t* first, uint64_t* last) {
  for (uint64_t* i = first + 1; i <= last; ++i) {
    const uint64_t pair = *i;
    const uint32_t key = key_of(pair);
    uint64_t* j = i;
    while (j > first && key < key_of(j[-1])) {
      *j = j[-1];
      --j;
    }
    *j = pair;
  }
}

// The partition of the pair sort: the scans of shuffle_index_dlasrt from
// both ends towards the middle, the right one first, each stopping at a key
// on the wrong side of the pivot p (or equal to it), the two stopped pairs
// exchanged until the scans meet. The k-th exchange pairs the k-th stop of
// the left scan with the k-th stop of the right one, so the stops can be
// found ahead, a block at a time and without a branch per key, and then
// taken in turn. A stop read ahead may come from a key that an exchange has
// since changed, but only beyond where the scans meet, where it makes no
// difference. Returns the split: the last place of the left part, the place
// where the right scan stopped last.
int64_t partition(uint64_t* D, int64_t start, int64_t end, uint32_t p) {
  constexpr int64_t BLOCK = 128;
  // Stops as offsets into the block last read: below right_base for the
  // right scan, above left_base for the left one.
  std::array<uint8_t, BLOCK> left_stops, right_stops;
  int64_t left_count = 0, left_taken = 0, right_count = 0, right_taken = 0;
  int64_t left_base = start, right_base = end;
  int64_t left_next = start;  // next place the left scan reads
  int64_t right_next = end;   // next place the right scan reads
  int64_t last_left = start - 1;
  for (;;) {
    if (right_taken == right_count) {
      // The right scan has read down to `start` and found no more stop: it
      // stops at the last exchanged place, whose key is at most p now.
      if (right_next < start) return last_left;
      const int64_t length = std::min(BLOCK, right_next - start + 1);
      right_base = right_next;
      right_count = 0;
      right_taken = 0;
      for (int64_t t = 0; t < length; ++t) {
        right_stops[size_t(right_count)] = uint8_t(t);
        right_count += !(p < key_of(D[right_next - t]));
      }
      right_next -= length;
      continue;
    }
    if (left_taken == left_count) {
      if (left_next > end) {
        // No stop left of the right scan's next one: the scans have met.
        const int64_t right = right_base - right_stops[size_t(right_taken)];
        return right <= last_left ? last_left : right;
      }
      const int64_t length = std::min(BLOCK, end - left_next + 1);
      left_base = left_next;
      left_count = 0;
      left_taken = 0;
      for (int64_t t = 0; t < length; ++t) {
        left_stops[size_t(left_count)] = uint8_t(t);
        left_count += !(key_of(D[left_next + t]) < p);
      }
      left_next += length;
      continue;
    }
    // Pairs of stops at hand: the right scan's stop is taken first, as its
    // scan runs first.
    const int64_t pairs = std::min(right_count - right_taken, left_count - left_taken);
    for (int64_t q = 0; q < pairs; ++q) {
      const int64_t right = right_base - right_stops[size_t(right_taken + q)];
      if (right <= last_left) return last_left;
      const int64_t left = left_base + left_stops[size_t(left_taken + q)];
      if (left >= right) return right;
      std::swap(D[left], D[right]);
      last_left = left;
    }
    right_taken += pairs;
    left_taken += pairs;
  }
}

}  // namespace

void shuffle_index_sort_packed(std::span<uint64_t> PAIRS) {
  constexpr int64_t INSERTION_LIMIT = 20;  // longest end - start sorted by insertion
  constexpr int32_t STACK_SIZE = 32;
  if (PAIRS.size() <= 1) return;
  TALVENOR_CHECK(PAIRS.size() <= size_t(std::numeric_limits<int32_t>::max()),
                 "shuffle_index_sort_packed: more pairs than a 32-bit count holds");
  uint64_t* const D = PAIRS.data();

  // Ranges of positions from 0, inclusive, as in shuffle_index_dlasrt less one.
  std::array<std::pair<int64_t, int64_t>, STACK_SIZE> STACK;
  int32_t stkpnt = 0;
  STACK[stkpnt++] = {0, int64_t(PAIRS.size()) - 1};
  while (stkpnt > 0) {
    const auto [start, end] = STACK[--stkpnt];
    if (end - start <= INSERTION_LIMIT) {
      if (end - start > 0) insertion_sort(D + start, D + end);
      continue;
    }
    const uint32_t d1 = key_of(D[start]);
    const uint32_t d2 = key_of(D[end]);
    const uint32_t d3 = key_of(D[start + (end - start) / 2]);
    const int64_t split = partition(D, start, end, pivot_of(d1, d2, d3));
    TALVENOR_CHECK(stkpnt + 2 <= STACK_SIZE, "shuffle_index_sort_packed: range stack overflow");
    if (split - start > end - split - 1) {
      STACK[stkpnt++] = {start, split};
      STACK[stkpnt++] = {split + 1, end};
    } else {
      STACK[stkpnt++] = {split + 1, end};
      STACK[stkpnt++] = {start, split};
    }
  }
}

void shuffle_copy(std::span<const float> SOURCE, std::span<float> DATA, int32_t datarows, int32_t n,
                  shuffle_scratch& scratch) {
  const int32_t cell_count = cell_count_of(datarows, n);
  if (cell_count < 0) report_cell_count(cell_count);
  if (cell_count <= 0) return;
  const size_t cells = size_t(cell_count);
  TALVENOR_CHECK(DATA.size() >= cells && SOURCE.size() >= cells, "shuffle: DATA holds fewer than datarows * n cells");

  // Key of cell c (row by row) in the high half, the cell's place in the
  // marker-by-marker storage in the low half: the sort carries the place
  // along, so the refill needs no division.
  if (scratch.PAIRS.size() < cells) scratch.PAIRS.resize(cells);
  uint64_t* const PAIRS = scratch.PAIRS.data();
  uint64_t state = random_reserve(cell_count);
  size_t c = 0;
  for (int32_t i = 0; i < datarows; ++i) {
    uint32_t place = uint32_t(i);
    for (int32_t j = 0; j < n; ++j, ++c, place += uint32_t(datarows)) {
      PAIRS[c] = (uint64_t(uint32_t(random_next_integer(state))) << 32) | place;
    }
  }

  shuffle_index_sort_packed(std::span<uint64_t>(PAIRS, cells));

  // Cell c of the result takes the value of the cell with the (c + 1)-th
  // smallest key.
  const float* const from = SOURCE.data();
  float* const to = DATA.data();
  c = 0;
  for (int32_t i = 0; i < datarows; ++i) {
    size_t place = size_t(i);
    for (int32_t j = 0; j < n; ++j, ++c, place += size_t(datarows)) to[place] = from[uint32_t(PAIRS[c])];
  }
}

void shuffle(std::span<float> DATA, int32_t datarows, int32_t n, shuffle_scratch& scratch) {
  const int32_t cell_count = cell_count_of(datarows, n);
  if (cell_count < 0) report_cell_count(cell_count);
  if (cell_count <= 0) return;
  TALVENOR_CHECK(DATA.size() >= size_t(cell_count), "shuffle: DATA holds fewer than datarows * n cells");
  scratch.COPY.assign(DATA.begin(), DATA.begin() + cell_count);
  shuffle_copy(scratch.COPY, DATA, datarows, n, scratch);
}

void shuffle(std::span<float> DATA, int32_t datarows, int32_t n) {
  shuffle_scratch scratch;
  shuffle(DATA, datarows, n, scratch);
}

void shuffle_reference(std::span<float> DATA, int32_t datarows, int32_t n) {
  const int32_t cell_count = cell_count_of(datarows, n);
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
      const double p = pivot_of(d1, d2, d3);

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
