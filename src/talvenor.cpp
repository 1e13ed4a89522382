// talvenor: the job driver, from the floating-point mode to the exit status.
#include <omp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/get_seed.h"
#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "common/read_tma_data_file.h"
#include "runtime/clock.h"
#include "runtime/fp_mode.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/random.h"
#include "runtime/stop.h"
#include "src/command_line.h"
#include "src/job_checks.h"
#include "src/job_steps.h"
#include "src/log_file.h"
#include "src/resampling_loop.h"

namespace {

size_t extent(int64_t count) { return size_t(std::max<int64_t>(count, 0)); }

}  // namespace

int main(int argc, char** argv) {
  set_fp_mode();
  install_failure_handlers();

  job_parameters job;
  read_command_line(argc, argv, job);
  refuse_job_before_files(job);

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
  data_file_scan data_file_scanned;
  map_tma_data_file(job.infile, job.mapfile, columns, rows, factors, datarows, MAPPING, n, &data_file_scanned);

  job_counts counts{rows, columns, factors, n, omp_get_num_procs(), omp_get_max_threads()};
  const int32_t k = job.k;
  const int32_t nsample = job.nsample;
  const int32_t ntest = n - k;
  refuse_unworkable_job(job, n, datarows, counts.thread_count);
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
