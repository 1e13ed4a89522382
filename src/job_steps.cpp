// Steps of the job driver that work on the job's arrays.
#include "src/job_steps.h"

#include <algorithm>
#include <cstdint>

#include "common/csv_record_append_i4.h"
#include "common/csv_record_append_re.h"
#include "common/get_unit.h"
#include "runtime/io.h"
#include "runtime/stop.h"

bool uniform_marker_check(int32_t datarows, int32_t n, std::span<const float> RAWDATA,
                          std::span<fixed_text<NAME_LENGTH>> HEADER) {
  bool found = false;
  for (int32_t j = 1; j <= n; ++j) {
    HEADER[size_t(j - 1)] = "";
    bool uniform = true;
    // "No two different values": compared as values, so 0.0 and -0.0 count
    // as one value and a NaN differs from everything.
    for (int64_t i = 2; i <= datarows && uniform; ++i)
      uniform = RAWDATA[size_t(marker_cell(datarows, int32_t(i), j))] == RAWDATA[size_t(marker_cell(datarows, 1, j))];
    if (uniform) {
      HEADER[size_t(j - 1)] = "X";
      found = true;
    }
  }
  return found;
}

int32_t open_result_file(std::string_view resultfile) {
  int32_t unit = 0;
  get_unit(unit);
  open_replacement(unit, resultfile);
  return unit;
}

int64_t result_file_size_bound(int32_t nsample, int32_t ntest) {
  const int64_t digits = ntest >= 10 ? 2 : 1;
  const int64_t line = 14 + int64_t(std::max(ntest, 0)) * (1 + digits) + 1;
  return int64_t(std::max(nsample, 0)) * line;
}

void write_result_file(int32_t unit, int32_t nsample, int32_t ntest, std::span<const float> SSQ_G_DATA,
                       std::span<const int32_t> ORDER_DATA) {
  fixed_text<RECORD_LENGTH> RECORD;
  // 64-bit counters: nsample may be the largest 32-bit count.
  for (int64_t isample = 1; isample <= nsample; ++isample) {
    RECORD = "";
    csv_record_append_re(SSQ_G_DATA[size_t(isample - 1)], RECORD.span());
    for (int64_t t = 1; t <= ntest; ++t)
      csv_record_append_i4(ORDER_DATA[size_t(order_cell(nsample, int32_t(isample), int32_t(t)))], RECORD.span());
    write_line(unit, RECORD.trim());
  }
  finish_replacement(unit);
}

void replace_result_file(int32_t unit) {
  claim_the_normal_end();
  close_unit(unit);
}
