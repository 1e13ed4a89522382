// Benchmarks for common/csv_record_append_re.cpp: one result record per iteration.
#include <benchmark/benchmark.h>

#include "common/constants.h"
#include "common/csv_record_append_i4.h"
#include "common/csv_record_append_re.h"
#include "runtime/text.h"

// A blank record, the SSQ field, then ntest order fields.
static void BM_result_record(benchmark::State& state) {
  const int32_t ntest = int32_t(state.range(0));
  fixed_text<RECORD_LENGTH> record;
  float ssq = 1234.5678f;
  for (auto _ : state) {
    // Clearing the record on each pass makes every iteration time the same appends onto an empty
    // record.
    record = "";
    csv_record_append_re(ssq, record.span());
    for (int32_t t = 1; t <= ntest; ++t) csv_record_append_i4(t, record.span());
    benchmark::DoNotOptimize(record);
    // Stepping ssq changes the value being formatted on every pass.
    ssq += 0.25f;
  }
}
// The argument is ntest: the SSQ field alone, or followed by 8 or 12 order fields.
BENCHMARK(BM_result_record)->Arg(0)->Arg(8)->Arg(12);

static void BM_real_field(benchmark::State& state) {
  float value = 0.0078125f;
  for (auto _ : state) {
    // The record is declared inside the loop, so its construction is timed along with the append.
    fixed_text<40> record;
    csv_record_append_re(value, record.span());
    benchmark::DoNotOptimize(record);
    // Starting from 2^-7, the value grows by 0.01% each pass.
    value *= 1.0001f;
  }
}
BENCHMARK(BM_real_field);
