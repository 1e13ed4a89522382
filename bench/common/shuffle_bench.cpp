// Benchmarks of common/shuffle.cpp and common/bootstrap.cpp
//
// Each routine against the straightforward reference it is held to, on the
// same matrix in the same run: the ratio of the two is the figure to read.
// Arguments: datarows, n. 62,500 x 16 is a matrix of 1,000,000 cells.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "common/bootstrap.h"
#include "common/shuffle.h"
#include "runtime/random.h"

namespace {

std::vector<float> matrix(int32_t datarows, int32_t n) {
  std::vector<float> DATA(size_t(datarows) * size_t(n));
  for (size_t c = 0; c < DATA.size(); ++c) DATA[c] = float(c % 977) * 0.125f;
  return DATA;
}

void seed_one_one() {
  const std::array<int32_t, 2> seed{1, 1};
  random_seed(seed);
}

// The resampling loop's way: a copy of the data as read resampled into the
// thread's working matrix, with the thread's scratch kept across calls.
template <class Resample>
void from_source(benchmark::State& state, Resample resample) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1));
  const std::vector<float> RAWDATA = matrix(datarows, n);
  std::vector<float> DATA(RAWDATA.size());
  shuffle_scratch scratch;
  seed_one_one();
  for (auto _ : state) {
    resample(RAWDATA, DATA, datarows, n, scratch);
    benchmark::DoNotOptimize(DATA.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(DATA.size()));
}

// A routine that resamples its matrix in place, as a caller without
// scratch of its own calls it.
template <class Resample>
void in_place(benchmark::State& state, Resample resample) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1));
  std::vector<float> DATA = matrix(datarows, n);
  seed_one_one();
  for (auto _ : state) {
    resample(DATA, datarows, n);
    benchmark::DoNotOptimize(DATA.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(DATA.size()));
}

// The pair sort alone, on the keys of one shuffle: packed pairs against
// pairs of doubles.
void BM_sort_packed(benchmark::State& state) {
  const int64_t count = state.range(0);
  seed_one_one();
  std::vector<uint64_t> keys(static_cast<size_t>(count)), PAIRS(static_cast<size_t>(count));
  uint64_t s = random_reserve(count);
  for (int64_t p = 0; p < count; ++p)
    keys[size_t(p)] = (uint64_t(uint32_t(random_next_integer(s))) << 32) | uint64_t(p);
  for (auto _ : state) {
    state.PauseTiming();
    PAIRS = keys;
    state.ResumeTiming();
    shuffle_index_sort_packed(PAIRS);
    benchmark::DoNotOptimize(PAIRS.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_sort_dlasrt(benchmark::State& state) {
  const int64_t count = state.range(0);
  seed_one_one();
  std::vector<double> keys(2 * static_cast<size_t>(count)), D(2 * static_cast<size_t>(count));
  for (int64_t p = 0; p < count; ++p) {
    random_number(keys[2 * size_t(p)]);
    keys[2 * size_t(p) + 1] = double(p);
  }
  for (auto _ : state) {
    state.PauseTiming();
    D = keys;
    state.ResumeTiming();
    int32_t info = 0;
    shuffle_index_dlasrt('I', int32_t(count), D, info);
    benchmark::DoNotOptimize(D.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// 2,000 x 16 and 1,000,000 cells.
void matrix_sizes(benchmark::internal::Benchmark* b) {
  b->Args({2000, 16})->Args({62500, 16})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(from_source, shuffle_copy, shuffle_copy)->Apply(matrix_sizes);
BENCHMARK_CAPTURE(in_place, shuffle, [](std::span<float> D, int32_t r, int32_t n) {
  shuffle(D, r, n);
})->Apply(matrix_sizes);
BENCHMARK_CAPTURE(in_place, shuffle_reference, shuffle_reference)->Apply(matrix_sizes);
BENCHMARK(BM_sort_packed)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sort_dlasrt)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(from_source, bootstrap_copy,
                  [](std::span<const float> S, std::span<float> D, int32_t r, int32_t n, shuffle_scratch&) {
                    bootstrap_copy(S, D, r, n, 1);
                  })
    ->Apply(matrix_sizes);
BENCHMARK_CAPTURE(in_place, bootstrap, [](std::span<float> D, int32_t r, int32_t n) {
  bootstrap(D, r, n, 1);
})->Apply(matrix_sizes);
BENCHMARK_CAPTURE(in_place, bootstrap_reference, [](std::span<float> D, int32_t r, int32_t n) {
  bootstrap_reference(D, r, n, 1);
})->Apply(matrix_sizes);
