// The job's settings from the command line.
#include "src/command_line.h"

#include <omp.h>

#include <algorithm>
#include <string>

#include "runtime/input.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {
constexpr int32_t NUMBER_TEXT_LENGTH = 10;

void message(std::string_view text) { list_write(OUTPUT_UNIT, {text}); }

// The OpenMP runtime fails to start, or crashes in, a team far larger than
// the machine can run: such a request is refused before anything is done.
void refuse_thread_count(int32_t requested, const char* source) {
  const int32_t limit = MAX_THREADS;
  if (requested > limit)
    cancel({"Number of threads " + std::to_string(requested) + source + " is invalid: it must be at most " +
            std::to_string(limit)},
           "programm cancled");
}
}  // namespace

int32_t read_number_argument(const char* argument, int position, const char* name) {
  fixed_text<NUMBER_TEXT_LENGTH> text(argument);
  // A null value (a leading comma, a slash, "r*") leaves the item as it was:
  // read twice from different start values, and a value that was really
  // given comes back the same both times.
  int32_t first = INT32_MIN;
  int32_t second = INT32_MAX;
  int32_t iostat = 0;
  list_read_text(text.view(), {first}, &iostat);
  if (iostat == 0) list_read_text(text.view(), {second}, &iostat);
  std::string where = "argument " + std::to_string(position) + " (" + name + ") '" + printable(argument) + "'";
  if (iostat > 0) fatal(where + " is not a whole number in the 32-bit range (read from its first 10 characters)");
  if (iostat < 0 || first != second) fatal(where + " holds no number");
  return first;
}

void read_command_line(int argc, const char* const* argv, job_parameters& job) {
  const int c = argc - 1;
  if (c < 5)
    cancel(
        {"not enough arguments submitted", "scheme: infile mapfile resultfile logfile nsample (method) (k) (threads)",
         "the specification of the files is mandatory", "the specification of the number of resamplings is mandatory"},
        "programm cancled");

  job.infile = argv[1];
  if (!file_exists(job.infile)) cancel({"Data file not found"}, "Programm cancled");
  job.mapfile = argv[2];
  if (!file_exists(job.mapfile)) cancel({"mapping file not found"}, "programm cancled");
  job.resultfile = argv[3];
  job.logfile = argv[4];
  job.nsample = read_number_argument(argv[5], 5, "nsample");

  job.resamplingmethod = 's';
  if (c >= 6) {
    char letter = argv[6][0];
    if (letter == 's' || letter == 'S' || letter == 'b' || letter == 'B') {
      job.resamplingmethod = letter;
    } else {
      message("Specified resampling method is invalid");
      message("Default value of s = shuffling is used");
    }
  }

  if (c >= 7) {
    job.k = read_number_argument(argv[7], 7, "k");
  } else {
    job.k = 6;
    message("No reference set size specified");
    message("Default value of 6 is used");
  }

  if (c >= 8) {
    // A request below one thread asks for one.
    job.thread_count = std::max(1, read_number_argument(argv[8], 8, "threads"));
    refuse_thread_count(job.thread_count, "");
    omp_set_num_threads(job.thread_count);
  } else {
    job.thread_count = 0;
    message("No number of threads openMP should use for parallel computation specified");
    message("All available processors are used");
    refuse_thread_count(omp_get_max_threads(), " (OMP_NUM_THREADS)");
  }

  if (c >= 9) message("Excess arguments irgnored");
}
