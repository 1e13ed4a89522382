// Benchmarks of common/shuffle.cpp and common/bootstrap.cpp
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

void BM_shuffle(benchmark::State& state) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1));
  std::vector<float> DATA = matrix(datarows, n);
  const std::array<int32_t, 2> seed{1, 1};
  random_seed(seed);
  for (auto _ : state) {
    shuffle(DATA, datarows, n);
    benchmark::DoNotOptimize(DATA.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(DATA.size()));
}
BENCHMARK(BM_shuffle)->Args({2000, 16});

void BM_bootstrap(benchmark::State& state) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1));
  std::vector<float> DATA = matrix(datarows, n);
  const std::array<int32_t, 2> seed{1, 1};
  random_seed(seed);
  for (auto _ : state) {
    bootstrap(DATA, datarows, n, 1);
    benchmark::DoNotOptimize(DATA.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(DATA.size()));
}
BENCHMARK(BM_bootstrap)->Args({2000, 16});

}  // namespace
