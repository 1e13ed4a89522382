// Steps of the job driver that work on the job's arrays.
#include "src/job_steps.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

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

memory_need job_memory_need(int32_t datarows, int32_t n, int32_t nsample, int32_t ntest, char resamplingmethod,
                            int32_t thread_count) {
  const int64_t cells = int64_t(std::max(datarows, 0)) * std::max(n, 0);
  const int64_t samples = std::max(nsample, 0);
  memory_need need;
  need.table = int64_t(std::max(n, 0)) * NAME_LENGTH + cells * int64_t(sizeof(float)) +
               samples * int64_t(sizeof(float)) + samples * std::max(ntest, 0) * int64_t(sizeof(int32_t));
  const bool bootstrapping = resamplingmethod == 'b' || resamplingmethod == 'B';
  // The working copy, into which a resampling is drawn straight from the
  // data as read; shuffle adds its sort's pairs, a key and a cell packed
  // into 8 bytes per cell.
  const int64_t scratch = bootstrapping ? 0 : int64_t(sizeof(uint64_t));
  need.per_thread = cells * (int64_t(sizeof(float)) + scratch);
  need.threads = int32_t(std::min<int64_t>(std::max(thread_count, 1), samples));
  need.total = need.table + need.per_thread * need.threads;
  return need;
}

namespace {

// The first number of the line of `path` that begins with `key`; -1 when
// there is none.
int64_t number_after(const char* path, std::string_view key) {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  int64_t value = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view l(line);
    if (l.substr(0, key.size()) == key) {
      long long v = 0;
      if (std::sscanf(line + key.size(), "%lld", &v) == 1) value = v;
      break;
    }
  }
  std::fclose(f);
  return value;
}

// A limit of the control group ("max" is none), and what it holds now.
int64_t room_under_limit(const char* limit_path, const char* usage_path) {
  const int64_t limit = number_after(limit_path, "");
  const int64_t usage = number_after(usage_path, "");
  // Version 1 writes "no limit" as a number near 2^63.
  if (limit < 0 || usage < 0 || limit >= (int64_t(1) << 60)) return -1;
  return std::max<int64_t>(limit - usage, 0);
}

// "77.3 GB", "80.6 MB", "512 bytes".
std::string amount(int64_t bytes) {
  char text[32];
  if (bytes >= 1000000000)
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
  else if (bytes >= 1000000)
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  else
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  return text;
}

}  // namespace

int64_t memory_available() {
  int64_t available = number_after("/proc/meminfo", "MemAvailable:");
  if (available >= 0) available *= 1024;
  for (int64_t room : {room_under_limit("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                       room_under_limit("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                                        "/sys/fs/cgroup/memory/memory.usage_in_bytes")}) {
    if (room >= 0 && (available < 0 || room < available)) available = room;
  }
  return available;
}

void refuse_job_beyond_memory(const memory_need& need, int64_t available) {
  if (available < 0 || need.total <= available) return;
  const std::string threads = std::to_string(need.threads) + (need.threads == 1 ? " thread" : " threads");
  cancel({"The job needs " + amount(need.total) + " of memory, but " + amount(available) + " are available",
          "(the table " + amount(need.table) + ", and " + amount(need.per_thread) + " for each of " + threads + ")",
          "Use fewer threads (argument 8), or fewer resamplings or markers"},
         "programm cancled");
}
