// Benchmark of common/perm_tj.cpp: the order search of one resampling.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/perm_tj.h"

namespace {

// perm_tj on a random correlation matrix with k = 6 reference markers;
// the "orders" counter is the number of orders scored per second.
void BM_perm_tj(benchmark::State& state) {
  const auto ntest = int32_t(state.range(0));
  const int32_t k = 6;
  std::mt19937 gen(17u);
  std::uniform_real_distribution<float> corr(-1.0f, 1.0f);
  std::vector<float> CORRMATRIX(size_t(ntest * k));
  for (auto& v : CORRMATRIX) v = corr(gen);
  std::vector<float> SSQ_BEST(static_cast<size_t>(k));
  std::vector<int32_t> TEST_ORDER(static_cast<size_t>(ntest));
  float SSQ_G = 0.0f;

  int64_t order_count = 1;
  for (int32_t i = 2; i <= ntest; ++i) order_count *= i;
  order_count /= 2;

  for (auto _ : state) {
    perm_tj(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
    benchmark::DoNotOptimize(SSQ_G);
    benchmark::ClobberMemory();
  }
  state.counters["orders"] =
      benchmark::Counter(double(order_count) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_perm_tj)->DenseRange(8, 10)->Unit(benchmark::kMillisecond);

}  // namespace
