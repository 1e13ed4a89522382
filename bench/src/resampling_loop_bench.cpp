// Benchmarks of src/resampling_loop.cpp
#include <benchmark/benchmark.h>
#include <omp.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "runtime/fp_mode.h"
#include "runtime/random.h"
#include "src/resampling_loop.h"

namespace {

// A job's whole calculation: nsample resamplings of a generated table, on
// the given number of threads. Arguments: datarows, n, k, nsample, threads,
// and the method (0 shuffle, 1 bootstrap; shuffle when absent). Reported:
// resamplings per second of wall time.
void BM_resampling_loop(benchmark::State& state) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1)), k = int32_t(state.range(2));
  const int32_t nsample = int32_t(state.range(3)), threads = int32_t(state.range(4));
  const char method = state.range(5) == 1 ? 'b' : 's';
  std::mt19937 gen(2026);
  std::normal_distribution<float> value(10.0f, 2.0f);
  std::vector<float> RAWDATA(size_t(datarows) * size_t(n));
  for (float& v : RAWDATA) v = value(gen);
  std::vector<float> SSQ_G_DATA(static_cast<size_t>(nsample));
  std::vector<int32_t> ORDER_DATA(size_t(nsample) * size_t(n - k), 0);

  set_fp_mode();
  omp_set_dynamic(0);
  omp_set_num_threads(threads);
  const std::array<int32_t, 2> seed{1, 1};
  random_seed(seed);
  for (auto _ : state) {
    resampling_loop(nsample, n, k, method, datarows, RAWDATA, SSQ_G_DATA, ORDER_DATA);
    benchmark::DoNotOptimize(SSQ_G_DATA.data());
    benchmark::ClobberMemory();
  }
  state.counters["resamplings"] = benchmark::Counter(double(state.iterations()) * nsample, benchmark::Counter::kIsRate);
}

const std::vector<std::string> ARG_NAMES{"datarows", "n", "k", "nsample", "threads", "bootstrap"};

// Small enough for a smoke run: 7 test markers, 2,520 orders a resampling.
BENCHMARK(BM_resampling_loop)
    ->ArgNames(ARG_NAMES)
    ->Args({2000, 13, 6, 16, 1, 0})
    ->Args({2000, 13, 6, 16, 8, 0})
    ->Args({2000, 13, 6, 16, 1, 1})
    ->Args({2000, 13, 6, 16, 8, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Jobs of a real size, one thread against eight; the speed-up is the ratio
// of the two times of a job (take the pair from one run: the machine's
// load changes between runs).
// - search-bound: 2,000 rows, 10 test markers, 1,814,400 orders a
//   resampling, tens of seconds on one thread;
// - shuffle-bound and bootstrap-bound: 100,000 rows, k 6 and 4 test markers
//   (1,000,000 cells a resampling, 12 orders): the resampling and the
//   correlations take the time.
void register_job_size() {
  benchmark::RegisterBenchmark("BM_resampling_loop_full_search_bound", BM_resampling_loop)
      ->ArgNames(ARG_NAMES)
      ->Args({2000, 16, 6, 64, 1, 0})
      ->Args({2000, 16, 6, 64, 8, 0})
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_resampling_loop_full_shuffle_bound", BM_resampling_loop)
      ->ArgNames(ARG_NAMES)
      ->Args({100000, 10, 6, 64, 1, 0})
      ->Args({100000, 10, 6, 64, 8, 0})
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_resampling_loop_full_bootstrap_bound", BM_resampling_loop)
      ->ArgNames(ARG_NAMES)
      ->Args({100000, 10, 6, 64, 1, 1})
      ->Args({100000, 10, 6, 64, 8, 1})
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
}

}  // namespace

// The job-sized runs are registered only when a filter names them
// (--benchmark_filter=full), so that the plain run stays short.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (benchmark::GetBenchmarkFilter().find("full") != std::string::npos) register_job_size();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
