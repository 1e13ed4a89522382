// Benchmark of common/perm_tj_exhaustive.cpp: the exhaustive order search, per instruction-set path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "common/perm_tj.h"
#include "common/perm_tj_exhaustive.h"
#include "runtime/fp_mode.h"

namespace {

constexpr int64_t ALL_PATHS[] = {int64_t(perm_tj_isa::scalar), int64_t(perm_tj_isa::sse2), int64_t(perm_tj_isa::avx2),
                                 int64_t(perm_tj_isa::avx512)};

std::vector<float> random_matrix(int32_t k, int32_t ntest) {
  std::mt19937 gen(17u);
  std::uniform_real_distribution<float> corr(-1.0f, 1.0f);
  std::vector<float> CORRMATRIX(static_cast<size_t>(ntest * k));
  for (auto& v : CORRMATRIX) v = corr(gen);
  return CORRMATRIX;
}

int64_t orders_of(int32_t ntest) {
  int64_t count = 1;
  for (int32_t i = 2; i <= ntest; ++i) count *= i;
  return count / 2;
}

// Orders per second of the straightforward search, by (k, ntest), as
// measured by BM_perm_tj_reference (registered first, so it runs first), for
// the speed-up counter.
std::map<std::pair<int32_t, int32_t>, double>& reference_rate() {
  static std::map<std::pair<int32_t, int32_t>, double> rate;
  return rate;
}

// Runs the benchmark loop over one random matrix in the job's floating-point
// mode; sets the "orders" counter (orders scored per second) and returns the
// same rate measured on the wall clock.
template <typename Search>
double run(benchmark::State& state, int32_t k, int32_t ntest, Search search) {
  set_fp_mode();
  const auto CORRMATRIX = random_matrix(k, ntest);
  std::vector<float> SSQ_BEST(static_cast<size_t>(k));
  std::vector<int32_t> TEST_ORDER(static_cast<size_t>(ntest));
  float SSQ_G = 0.0f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    search(CORRMATRIX, k, ntest, SSQ_BEST, SSQ_G, TEST_ORDER);
    benchmark::DoNotOptimize(SSQ_G);
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const double orders = double(orders_of(ntest)) * double(state.iterations());
  state.counters["orders"] = benchmark::Counter(orders, benchmark::Counter::kIsRate);
  return orders / seconds.count();
}

// The straightforward search that the fast one is held to; range(0) = ntest,
// k = 6.
void BM_perm_tj_reference(benchmark::State& state) {
  const auto ntest = int32_t(state.range(0));
  reference_rate()[{6, ntest}] = run(state, 6, ntest, perm_tj_reference);
}

// The fast search forced onto one path: range(0) = ntest, range(1) = the
// path, range(2) = k. "x_reference" is its speed-up over the reference at
// the same k and ntest, when the reference ran in the same process.
void BM_perm_tj_exhaustive(benchmark::State& state) {
  const auto ntest = int32_t(state.range(0));
  const auto path = perm_tj_isa(state.range(1));
  const auto k = int32_t(state.range(2));
  const auto paths = perm_tj_paths();
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
    state.SkipWithError("path not run by this processor");
    for (auto _ : state) {
    }
    return;
  }
  state.SetLabel(perm_tj_path_name(path));
  const double rate = run(state, k, ntest, [path](const auto& C, int32_t k_, int32_t n_, auto& B, float& G, auto& T) {
    perm_tj_exhaustive_path(path, C, k_, n_, B, G, T);
  });
  const auto found = reference_rate().find({k, ntest});
  if (found != reference_rate().end()) state.counters["x_reference"] = rate / found->second;
}

BENCHMARK(BM_perm_tj_reference)->DenseRange(8, 11)->Unit(benchmark::kMillisecond);
// k = 6 for ntest 8..11, and, at ntest 9, k around the vector widths, which
// show where each path pays.
BENCHMARK(BM_perm_tj_exhaustive)
    ->ArgsProduct({benchmark::CreateDenseRange(8, 11, 1), {std::begin(ALL_PATHS), std::end(ALL_PATHS)}, {6}})
    ->ArgsProduct({{9}, {std::begin(ALL_PATHS), std::end(ALL_PATHS)}, {1, 4, 8, 12, 16, 33}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
