// The job's own checks: refusals made before the work, each with the
// messages a user can act on.
#include "src/job_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/constants.h"
#include "common/perm_tj.h"
#include "runtime/io.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

void refuse_reference_set_size(const job_parameters& job) {
  if (job.k < 0)
    cancel({"Reference set size " + std::to_string(job.k) + " is invalid: it must be 0 or more"}, "programm cancled");
  if (job.k > MAPPING_CAPACITY)
    cancel({"Reference set size " + std::to_string(job.k) + " is invalid: it must be at most " +
            std::to_string(MAPPING_CAPACITY)},
           "programm cancled");
}

// The data file is read twice, once to measure it and once to load it: a
// pipe, a FIFO or a terminal would give its lines to the first reading only
// (or wait for them), so only a regular file will do.
void refuse_unreadable_data_file(const job_parameters& job) {
  struct stat st {};
  if (::stat(job.infile.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    cancel({"Data file is not a regular file: " + printable(job.infile),
            "It is read twice, so it cannot be a pipe, a FIFO or a device"},
           "Programm cancled");
}

// The log file's first line, and the result file's, replace what the file
// held: a log or result path that names an input file (or each other) would
// destroy the user's data.
void refuse_overwriting_inputs(const job_parameters& job) {
  struct role {
    const char* name;
    const std::string& path;
  };
  const role outputs[] = {{"log file", job.logfile}, {"result file", job.resultfile}};
  const role others[] = {{"data file", job.infile}, {"mapping file", job.mapfile}, {"log file", job.logfile}};
  for (const role& out : outputs) {
    for (const role& other : others) {
      if (&out.path != &other.path && same_file(out.path, other.path))
        cancel(
            {std::string("The ") + out.name + " and the " + other.name + " are the same file: " + printable(out.path)},
            "programm cancled");
    }
  }
}

// With k above the markers that the mapping selects there would be a
// negative number of test markers and nothing to order. (k equal to the
// markers leaves no test marker: each record is the SSQ field alone.)
void refuse_more_reference_markers_than_markers(const job_parameters& job, int32_t n) {
  if (job.k > n)
    cancel({"Reference set size " + std::to_string(job.k) + " is invalid: the mapping selects " + std::to_string(n) +
                (n == 1 ? " marker" : " markers"),
            "It must be at most " + std::to_string(n) + " (the markers 1..k are the reference markers)"},
           "programm cancled");
}

void refuse_beyond_search_and_resampling(const job_parameters& job, int32_t n, int32_t datarows) {
  if (int64_t(n) - job.k > PERM_TJ_MAX_NTEST)
    cancel({std::to_string(int64_t(n) - job.k) + " test markers are too many for the order search",
            "At most " + std::to_string(PERM_TJ_MAX_NTEST) + " test markers (n - k) can be ordered"},
           "Programm cancled");
  if (int64_t(datarows) * std::max(n, 0) > INT32_MAX)
    cancel({"The data table has too many cells for the resampling: " + std::to_string(datarows) + " data rows x " +
                std::to_string(n) + " markers",
            "At most 2147483647 cells can be resampled"},
           "Programm cancled");
}

}  // namespace

void refuse_job_before_files(const job_parameters& job) {
  refuse_reference_set_size(job);
  refuse_unreadable_data_file(job);
  refuse_overwriting_inputs(job);
}

void refuse_unworkable_job(const job_parameters& job, int32_t n, int32_t datarows, int32_t thread_count) {
  refuse_more_reference_markers_than_markers(job, n);
  refuse_beyond_search_and_resampling(job, n, datarows);
  refuse_job_beyond_memory(job_memory_need(datarows, n, job.nsample, n - job.k, job.resamplingmethod, thread_count),
                           memory_available());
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
