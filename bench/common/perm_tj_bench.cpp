// Benchmark of common/perm_tj.cpp: the order search of one resampling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/perm_tj.h"
#include "runtime/fp_mode.h"

namespace {

constexpr int32_t K = 6;

// Correlations as a shuffled resampling of a 2,000-row table gives them:
// independent, spread 1/sqrt(2000) about 0.
std::vector<float> shuffled_matrix(int32_t ntest, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> corr(0.0, 1.0 / std::sqrt(2000.0));
  std::vector<float> CORRMATRIX(size_t(ntest * K));
  for (auto& v : CORRMATRIX) v = float(corr(gen));
  return CORRMATRIX;
}

// The bundled example's generator with ntest test markers: 240 cores, a
// shared signal z; reference marker = z + noise/2, the test marker at planted
// position p follows z with weight p/(ntest + 1). Pearson correlations in
// double precision.
std::vector<float> planted_matrix(int32_t ntest, unsigned seed) {
  const int32_t rows = 240;
  std::mt19937 gen(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<int32_t> position(static_cast<size_t>(ntest));
  for (int32_t t = 0; t < ntest; ++t) position[size_t(t)] = t + 1;
  std::shuffle(position.begin(), position.end(), gen);
  std::vector<double> ref(size_t(rows * K)), test(size_t(rows * ntest));
  for (int32_t i = 0; i < rows; ++i) {
    const double z = gauss(gen);
    for (int32_t r = 0; r < K; ++r) ref[size_t(r * rows + i)] = 10 + 2 * (z + 0.5 * gauss(gen));
    for (int32_t t = 0; t < ntest; ++t) {
      const double w = double(position[size_t(t)]) / double(ntest + 1);
      test[size_t(t * rows + i)] = 5 + 2 * (w * z + (1 - w) * gauss(gen));
    }
  }
  auto pearson = [rows](const double* x, const double* y) {
    double mx = 0, my = 0;
    for (int32_t i = 0; i < rows; ++i) mx += x[i], my += y[i];
    mx /= rows, my /= rows;
    double sxy = 0, sxx = 0, syy = 0;
    for (int32_t i = 0; i < rows; ++i) {
      sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx), syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
  };
  std::vector<float> CORRMATRIX(size_t(ntest * K));
  for (int32_t r = 0; r < K; ++r) {
    for (int32_t t = 0; t < ntest; ++t) {
      CORRMATRIX[size_t(r * ntest + t)] = float(pearson(&test[size_t(t * rows)], &ref[size_t(r * rows)]));
    }
  }
  return CORRMATRIX;
}

// One search per iteration, on a new matrix each time (seeds 1, 2, ...), so
// that the figures average over matrices. Counters: nodes and leaves (orders
// scored exactly) per search, and the share of searches that took the
// branch and bound.
void run_searches(benchmark::State& state, std::vector<float> (*make)(int32_t, unsigned)) {
  set_fp_mode();
  const auto ntest = int32_t(state.range(0));
  std::vector<float> SSQ_BEST(static_cast<size_t>(K));
  std::vector<int32_t> TEST_ORDER(static_cast<size_t>(ntest));
  float SSQ_G = 0.0f;
  double nodes = 0, leaves = 0, bound = 0, searches = 0;
  unsigned seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const auto CORRMATRIX = make(ntest, seed++);
    state.ResumeTiming();
    perm_tj_stats stats;
    perm_tj_search(CORRMATRIX, K, ntest, SSQ_BEST, SSQ_G, TEST_ORDER, stats);
    benchmark::DoNotOptimize(SSQ_G);
    benchmark::ClobberMemory();
    nodes += double(stats.nodes), leaves += double(stats.leaves), searches += 1;
    bound += stats.path == perm_tj_path::bound ? 1 : 0;
  }
  state.counters["nodes"] = nodes / searches;
  state.counters["leaves"] = leaves / searches;
  state.counters["bound"] = bound / searches;
}

void BM_perm_tj_shuffled(benchmark::State& state) { run_searches(state, shuffled_matrix); }
void BM_perm_tj_planted(benchmark::State& state) { run_searches(state, planted_matrix); }

// The straightforward search, for scale: orders scored per second.
void BM_perm_tj_reference(benchmark::State& state) {
  set_fp_mode();
  const auto ntest = int32_t(state.range(0));
  const auto CORRMATRIX = shuffled_matrix(ntest, 17u);
  std::vector<float> SSQ_BEST(static_cast<size_t>(K));
  std::vector<int32_t> TEST_ORDER(static_cast<size_t>(ntest));
  float SSQ_G = 0.0f;
  int64_t order_count = 1;
  for (int32_t i = 2; i <= ntest; ++i) order_count *= i;
  order_count /= 2;
  for (auto _ : state) {
    perm_tj_reference(CORRMATRIX, K, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
    benchmark::DoNotOptimize(SSQ_G);
    benchmark::ClobberMemory();
  }
  state.counters["orders"] =
      benchmark::Counter(double(order_count) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_perm_tj_reference)->DenseRange(8, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_perm_tj_shuffled)->DenseRange(8, 12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_perm_tj_planted)->DenseRange(8, 20)->Unit(benchmark::kMillisecond);

// Searches of minutes, registered only when a filter names "large".
void register_large() {
  benchmark::RegisterBenchmark("BM_perm_tj_shuffled_large", BM_perm_tj_shuffled)
      ->DenseRange(13, 16)
      ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (benchmark::GetBenchmarkFilter().find("large") != std::string::npos) register_large();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
