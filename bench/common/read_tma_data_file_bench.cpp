// Benchmark of common/read_tma_data_file.cpp: a table of a million data rows.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/read_tma_data_file.h"

namespace {

constexpr int32_t DATAROWS = 1000000;
// The file therefore has MARKERS + 1 columns, counting the line name, and DATAROWS + 1 lines,
// counting the header.
constexpr int32_t MARKERS = 20;

// The table is written once per process: a header line, then a line name
// and MARKERS values of 4 to 6 decimals per data row.
struct generated_table {
  std::string path;
  generated_table() {
    // The process id in the name keeps concurrent runs from writing over each other's file.
    path = (std::filesystem::temp_directory_path() / ("talvenor_bench_" + std::to_string(getpid()) + ".txt")).string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return;
    std::fputs("id", f);
    for (int32_t j = 1; j <= MARKERS; ++j) std::fprintf(f, "\tmarker%d", j);
    std::fputc('\n', f);
    // A fixed xorshift64 seed makes every run write the same table.
    uint64_t state = 88172645463325252ull;
    for (int32_t i = 1; i <= DATAROWS; ++i) {
      std::fprintf(f, "row%d", i);
      for (int32_t j = 1; j <= MARKERS; ++j) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // state % 2000000 lies in 0..1999999, so x runs from -1000.000 to 999.999; e.g. 1500000
        // gives 500.0.
        const double x = double(state % 2000000) / 1000.0 - 1000.0;
        // The precision is 4, 5 or 6 decimals, depending on state % 3.
        std::fprintf(f, "\t%.*f", 4 + int(state % 3), x);
      }
      std::fputc('\n', f);
    }
    std::fclose(f);
  }
  // Because the table is a function-local static, the file is removed when the process exits.
  ~generated_table() { std::filesystem::remove(path); }
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_read_tma_data_file(benchmark::State& state) {
  // As a static, the table is written once, on the first call, before any timed loop.
  static generated_table table;
  std::vector<int32_t> MAPPING(MAPPING_CAPACITY, 0);
  // Marker columns 1 to 20 map to themselves, and the remaining MAPPING entries stay 0.
  for (int32_t j = 1; j <= MARKERS; ++j) MAPPING[size_t(j - 1)] = j;
  std::vector<fixed_text<NAME_LENGTH>> HEADER(MARKERS);
  std::vector<float> RAWDATA(size_t(DATAROWS) * MARKERS);
  for (auto _ : state) {
    read_tma_data_file(table.path, MARKERS + 1, DATAROWS + 1, MARKERS, DATAROWS, MAPPING, MARKERS, HEADER, RAWDATA);
    benchmark::DoNotOptimize(RAWDATA.data());
    benchmark::ClobberMemory();
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(DATAROWS), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rawdata_MiB"] = double(RAWDATA.size() * sizeof(float)) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// Real time is reported, so time spent waiting on file reads counts.
BENCHMARK(BM_read_tma_data_file)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
