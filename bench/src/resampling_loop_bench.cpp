// Benchmarks of src/resampling_loop.cpp
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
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
std::vector<float> generated_table(int32_t datarows, int32_t n) {
  std::mt19937 gen(2026);
  std::normal_distribution<float> value(10.0f, 2.0f);
  std::vector<float> RAWDATA(size_t(datarows) * size_t(n));
  for (float& v : RAWDATA) v = value(gen);
  return RAWDATA;
}

void BM_resampling_loop(benchmark::State& state) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1)), k = int32_t(state.range(2));
  const int32_t nsample = int32_t(state.range(3)), threads = int32_t(state.range(4));
  const char method = state.range(5) == 1 ? 'b' : 's';
  const std::vector<float> RAWDATA = generated_table(datarows, n);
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

// Processor time of the whole process so far (all threads, user and system).
double process_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The speed-up of eight threads over one: each iteration runs the job on
// one thread and then on eight, back to back, so that both see the same load
// of the machine. Arguments: datarows, n, k, nsample, method (0 shuffle,
// 1 bootstrap). Reported: the wall times of the two runs and their ratio
// (speedup); and, since other work on the machine takes processors from
// the eight threads, the processor time the eight threads took over the one
// thread's (work_ratio: 1 when running in parallel costs no extra work) and
// the processors the eight threads had on average (processors_had: 8 on an
// otherwise idle machine). Threads that finish early wait at the end of the
// region, partly spinning, which counts as processor time.
void BM_speedup(benchmark::State& state) {
  const int32_t datarows = int32_t(state.range(0)), n = int32_t(state.range(1)), k = int32_t(state.range(2));
  const int32_t nsample = int32_t(state.range(3));
  const char method = state.range(4) == 1 ? 'b' : 's';
  const std::vector<float> RAWDATA = generated_table(datarows, n);
  std::vector<float> SSQ_G_DATA(static_cast<size_t>(nsample));
  std::vector<int32_t> ORDER_DATA(size_t(nsample) * size_t(n - k), 0);
  set_fp_mode();
  omp_set_dynamic(0);
  struct times {
    double wall = 0.0, processor = 0.0;
  };
  auto run_on = [&](int32_t threads, times& sum) {
    omp_set_num_threads(threads);
    const std::array<int32_t, 2> seed{1, 1};
    random_seed(seed);
    const double processor_start = process_seconds();
    const auto start = std::chrono::steady_clock::now();
    resampling_loop(nsample, n, k, method, datarows, RAWDATA, SSQ_G_DATA, ORDER_DATA);
    benchmark::DoNotOptimize(SSQ_G_DATA.data());
    benchmark::ClobberMemory();
    sum.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sum.processor += process_seconds() - processor_start;
  };
  times one, eight;
  for (auto _ : state) {
    run_on(1, one);
    run_on(8, eight);
  }
  state.counters["one_thread_s"] = one.wall / double(state.iterations());
  state.counters["eight_threads_s"] = eight.wall / double(state.iterations());
  state.counters["speedup"] = one.wall / eight.wall;
  state.counters["work_ratio"] = eight.processor / one.processor;
  state.counters["processors_had"] = eight.processor / eight.wall;
}

const std::vector<std::string> JOB_ARG_NAMES{"datarows", "n", "k", "nsample", "bootstrap"};

// Jobs of a real size:
// - search-bound: 2,000 rows, 10 test markers, 1,814,400 orders a
//   resampling, tens of seconds on one thread;
// - shuffle-bound and bootstrap-bound: 100,000 rows, k 6 and 4 test markers
//   (1,000,000 cells a resampling, 12 orders): the resampling and the
//   correlations take the time.
void register_job_size() {
  benchmark::RegisterBenchmark("BM_speedup_full_shuffle_bound", BM_speedup)
      ->ArgNames(JOB_ARG_NAMES)
      ->Args({100000, 10, 6, 64, 0})
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_speedup_full_bootstrap_bound", BM_speedup)
      ->ArgNames(JOB_ARG_NAMES)
      ->Args({100000, 10, 6, 64, 1})
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("BM_speedup_full_search_bound", BM_speedup)
      ->ArgNames(JOB_ARG_NAMES)
      ->Args({2000, 16, 6, 64, 0})
      ->Iterations(1)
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
