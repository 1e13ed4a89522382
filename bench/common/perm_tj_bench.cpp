// Benchmark of common/perm_tj.cpp: the order search of one resampling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/perm_tj.h"
#include "runtime/fp_mode.h"

namespace {

// Correlations as a shuffled resampling of a 2,000-row table gives them:
// independent, spread 1/sqrt(2000) about 0.
std::vector<float> shuffled_matrix(int32_t ntest, int32_t k, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> corr(0.0, 1.0 / std::sqrt(2000.0));
  std::vector<float> CORRMATRIX(size_t(ntest * k));
  for (auto& v : CORRMATRIX) v = float(corr(gen));
  return CORRMATRIX;
}

// The bundled example's generator with ntest test markers: 240 cores, a
// shared signal z; reference marker = z + noise/2, the test marker at planted
// position p follows z with weight p/(ntest + 1). Pearson correlations in
// double precision.
std::vector<float> planted_matrix(int32_t ntest, int32_t k, unsigned seed) {
  const int32_t rows = 240;
  std::mt19937 gen(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<int32_t> position(static_cast<size_t>(ntest));
  for (int32_t t = 0; t < ntest; ++t) position[size_t(t)] = t + 1;
  std::shuffle(position.begin(), position.end(), gen);
  std::vector<double> ref(size_t(rows * k)), test(size_t(rows * ntest));
  for (int32_t i = 0; i < rows; ++i) {
    const double z = gauss(gen);
    for (int32_t r = 0; r < k; ++r) ref[size_t(r * rows + i)] = 10 + 2 * (z + 0.5 * gauss(gen));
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
  std::vector<float> CORRMATRIX(size_t(ntest * k));
  for (int32_t r = 0; r < k; ++r) {
    for (int32_t t = 0; t < ntest; ++t) {
      CORRMATRIX[size_t(r * ntest + t)] = float(pearson(&test[size_t(t * rows)], &ref[size_t(r * rows)]));
    }
  }
  return CORRMATRIX;
}

// One search per iteration, on a new matrix each time (seeds 1, 2, ...), so
// that the figures average over matrices. Arguments: ntest and k. Counters:
// nodes, leaves (orders scored exactly) and partial orders that only the
// ellipsoid bound dropped, per search; the share of searches that took the
// branch and bound, and the longest search in seconds.
void run_searches(benchmark::State& state, std::vector<float> (*make)(int32_t, int32_t, unsigned)) {
  set_fp_mode();
  const auto ntest = int32_t(state.range(0));
  const auto k = int32_t(state.range(1));
  std::vector<float> SSQ_BEST(static_cast<size_t>(k));
  std::vector<int32_t> TEST_ORDER(static_cast<size_t>(ntest));
  float SSQ_G = 0.0f;
  double nodes = 0, leaves = 0, joint = 0, bound = 0, searches = 0, longest = 0;
  unsigned seed = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const auto CORRMATRIX = make(ntest, k, seed++);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    perm_tj_stats stats;
    perm_tj_search(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER, stats);
    benchmark::DoNotOptimize(SSQ_G);
    benchmark::ClobberMemory();
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    nodes += double(stats.nodes), leaves += double(stats.leaves), joint += double(stats.joint), searches += 1;
    bound += stats.path == perm_tj_path::bound ? 1 : 0;
  }
  state.counters["nodes"] = nodes / searches;
  state.counters["leaves"] = leaves / searches;
  state.counters["joint"] = joint / searches;
  state.counters["bound"] = bound / searches;
  state.counters["longest_s"] = longest;
}

void BM_perm_tj_shuffled(benchmark::State& state) { run_searches(state, shuffled_matrix); }
void BM_perm_tj_planted(benchmark::State& state) { run_searches(state, planted_matrix); }

// The straightforward search, for scale: orders scored per second.
void BM_perm_tj_reference(benchmark::State& state) {
  set_fp_mode();
  const auto ntest = int32_t(state.range(0));
  const int32_t k = 6;
  const auto CORRMATRIX = shuffled_matrix(ntest, k, 17u);
  std::vector<float> SSQ_BEST(static_cast<size_t>(k));
  std::vector<int32_t> TEST_ORDER(static_cast<size_t>(ntest));
  float SSQ_G = 0.0f;
  int64_t order_count = 1;
  for (int32_t i = 2; i <= ntest; ++i) order_count *= i;
  order_count /= 2;
  for (auto _ : state) {
    perm_tj_reference(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
    benchmark::DoNotOptimize(SSQ_G);
    benchmark::ClobberMemory();
  }
  state.counters["orders"] =
      benchmark::Counter(double(order_count) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_perm_tj_reference)->DenseRange(8, 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_perm_tj_shuffled)
    ->ArgsProduct({benchmark::CreateDenseRange(8, 14, 1), {6}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_perm_tj_planted)->ArgsProduct({benchmark::CreateDenseRange(8, 20, 1), {6}})->Unit(benchmark::kMillisecond);

// Searches of up to seconds each, registered only when a filter names
// "large": shuffled ntest 15 to 20 with k = 6 and ntest 20 with k = 3 and 10,
// each the mean of the first `matrices` matrices (8 unless
// --benchmark_filter is followed by a count in PERM_TJ_BENCH_MATRICES).
void register_large(int32_t matrices) {
  benchmark::RegisterBenchmark("BM_perm_tj_shuffled_large", BM_perm_tj_shuffled)
      ->ArgsProduct({benchmark::CreateDenseRange(15, 20, 1), {6}})
      ->Args({20, 3})
      ->Args({20, 10})
      ->Iterations(matrices)
      ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (benchmark::GetBenchmarkFilter().find("large") != std::string::npos) {
    const char* matrices = std::getenv("PERM_TJ_BENCH_MATRICES");
    register_large(matrices ? std::max(1, std::atoi(matrices)) : 8);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
