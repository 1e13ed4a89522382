// talvenor: the job driver, from the floating-point mode to the exit status.
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/get_seed.h"
#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "common/perm_tj.h"
#include "common/read_tma_data_file.h"
#include "runtime/clock.h"
#include "runtime/fp_mode.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/random.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "src/command_line.h"
#include "src/job_steps.h"
#include "src/log_file.h"
#include "src/resampling_loop.h"

namespace {

// The largest number of test markers the order search takes.
constexpr int32_t MAX_TEST_MARKERS = PERM_TJ_MAX_NTEST;

size_t extent(int64_t count) { return size_t(std::max<int64_t>(count, 0)); }

// Checks of the job's own on what the command line and the mapping give,
// made before anything is computed.
void refuse_unworkable_jobs(const job_parameters& job, int32_t n, int32_t datarows) {
  if (int64_t(n) - job.k > MAX_TEST_MARKERS)
    cancel({std::to_string(int64_t(n) - job.k) + " test markers are too many for the order search",
            "At most " + std::to_string(MAX_TEST_MARKERS) + " test markers (n - k) can be ordered"},
           "Programm cancled");
  if (int64_t(datarows) * std::max(n, 0) > INT32_MAX)
    cancel({"The data table has too many cells for the resampling: " + std::to_string(datarows) + " data rows x " +
                std::to_string(n) + " markers",
            "At most 2147483647 cells can be resampled"},
           "Programm cancled");
}

// The first k markers are the reference markers and the rest the test
// markers: with k above the markers that the mapping selects, there would be
// a negative number of test markers and nothing to order. (k equal to the
// markers leaves no test marker: each record is the SSQ field alone.)
void refuse_more_reference_markers_than_markers(const job_parameters& job, int32_t n) {
  if (job.k > n)
    cancel({"Reference set size " + std::to_string(job.k) + " is invalid: the mapping selects " + std::to_string(n) +
                (n == 1 ? " marker" : " markers"),
            "It must be at most " + std::to_string(n) + " (the markers 1..k are the reference markers)"},
           "programm cancled");
}

// The log file's first line, and the result file's, replace what the file
// held: a log or result path that names an input file (or each other) would
// destroy the user's data. Checked before any file is opened.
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

}  // namespace

int main(int argc, char** argv) {
  set_fp_mode();
  install_failure_handlers();

  job_parameters job;
  read_command_line(argc, argv, job);
  if (job.k < 0)
    cancel({"Reference set size " + std::to_string(job.k) + " is invalid: it must be 0 or more"}, "programm cancled");
  // No job has more markers than the mapping can select.
  if (job.k > MAPPING_CAPACITY)
    cancel({"Reference set size " + std::to_string(job.k) + " is invalid: it must be at most " +
            std::to_string(MAPPING_CAPACITY)},
           "programm cancled");
  refuse_unreadable_data_file(job);

  refuse_overwriting_inputs(job);

  // The threads start before any file is created: a runtime that cannot
  // start them ends the job with nothing to clean up.
  start_thread_team(job.nsample);

  // Created now, so that a result path where nothing can be written ends
  // the job before the work; it replaces the result file only at the end.
  const int32_t resultunit = open_result_file(job.resultfile);

  int32_t logunit = 0;
  get_unit(logunit);
  open_by_path(logunit, job.logfile);
  date_time start;
  log_timestamp(logunit, LABEL_STARTING_JOB, start);

  int32_t columns = 0, rows = 0, factors = 0, datarows = 0, n = 0;
  std::vector<int32_t> MAPPING(MAPPING_CAPACITY, 0);
  file_stamp data_file_scanned;
  map_tma_data_file(job.infile, job.mapfile, columns, rows, factors, datarows, MAPPING, n, &data_file_scanned);
  refuse_more_reference_markers_than_markers(job, n);

  job_counts counts{rows, columns, factors, n, omp_get_num_procs(), omp_get_max_threads()};
  const int32_t k = job.k;
  const int32_t nsample = job.nsample;
  const int32_t ntest = n - k;
  refuse_unworkable_jobs(job, n, datarows);
  refuse_job_beyond_memory(job_memory_need(datarows, n, nsample, ntest, job.resamplingmethod, counts.thread_count),
                           memory_available());
  reserve_replacement_space(resultunit, result_file_size_bound(nsample, ntest));

  // The job's arrays, created once at their final sizes. Names are blank
  // until the header line fills them; order rows that the search never
  // writes hold zeros.
  std::vector<fixed_text<NAME_LENGTH>> HEADER(extent(n));
  std::vector<float> RAWDATA(extent(int64_t(datarows) * n));
  std::vector<float> SSQ_G_DATA(extent(nsample));
  std::vector<int32_t> ORDER_DATA(extent(int64_t(nsample) * std::max(ntest, 0)), 0);
  int32_t seed_size = 0;
  random_seed_size(seed_size);
  std::vector<int32_t> SEED(extent(seed_size));

  get_seed(SEED[0]);
  std::fill(SEED.begin(), SEED.end(), SEED[0]);
  random_seed(SEED);

  read_tma_data_file(job.infile, columns, rows, factors, datarows, MAPPING, n, HEADER, RAWDATA, &data_file_scanned);

  log_empty_record(logunit);
  log_settings(logunit, job, counts, HEADER);
  if (job.resamplingmethod == 'b' || job.resamplingmethod == 'B') {
    if (uniform_marker_check(datarows, n, RAWDATA, HEADER)) log_uniform_markers(logunit, HEADER);
  }

  log_empty_record(logunit);
  date_time reading;
  log_timestamp(logunit, LABEL_STARTING_CALCULATION, reading);
  resampling_loop(nsample, n, k, job.resamplingmethod, datarows, RAWDATA, SSQ_G_DATA, ORDER_DATA);
  log_timestamp(logunit, LABEL_FINISHED_CALCULATION, reading);

  write_result_file(resultunit, nsample, ntest, SSQ_G_DATA, ORDER_DATA);

  date_time end;
  log_timestamp(logunit, LABEL_FINISHED_COLLECTING, end);
  elapsed_texts elapsed = split_elapsed(elapsed_seconds(start, end));
  log_empty_record(logunit);
  list_write(logunit, {closing_line(elapsed)});
  close_unit(logunit);
  list_write(OUTPUT_UNIT, {closing_message(counts.thread_count, elapsed)});
  // The job's last act: only with every line written does the new result
  // file replace the old one, so that exit status 0 means a new result.
  replace_result_file(resultunit);
  return 0;
}
