// The job's settings from the command line.
#include "src/command_line.h"

#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {
void message(std::string_view text) { message_write(OUTPUT_UNIT, text); }

// A folder given as the data or mapping file counts as missing; standard
// error says why, since "not found" alone would send the user looking for
// a file that is there. Empty when `path` is no folder.
std::string directory_note(const std::string& path, const char* file) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return std::string(file) + " file " + quoted_path(path) + " is a directory; give the path of the " + file +
         " file itself";
}

// The OpenMP runtime fails to start, or crashes in, a team far larger than
// the machine can run: such a request is refused before anything is done.
void refuse_thread_count(int32_t requested, const char* source) {
  const int32_t limit = MAX_THREADS;
  if (requested > limit)
    cancel({"Number of threads " + std::to_string(requested) + source + " is invalid: it must be at most " +
            std::to_string(limit)},
           "programm cancled");
}

// OMP_THREAD_LIMIT caps every team the runtime starts: a request above it
// would run with fewer threads than the log and the closing message show.
// The job asks for the threads that will work, and says so. Dynamic
// adjustment (OMP_DYNAMIC=true) would let the runtime start fewer threads
// than asked, region by region, with nothing said: the job's team is fixed.
void keep_within_thread_limit() {
  omp_set_dynamic(0);
  const int32_t limit = omp_get_thread_limit();
  const int32_t asked = omp_get_max_threads();
  if (asked <= limit) return;
  message("Number of threads " + std::to_string(asked) + " is above OMP_THREAD_LIMIT: the job runs on " +
          std::to_string(limit) + (limit == 1 ? " thread" : " threads"));
  omp_set_num_threads(limit);
}
}  // namespace

int32_t read_number_argument(const char* argument, int position, const char* name) {
  const std::string_view text(argument);
  const std::string where = "argument " + std::to_string(position) + " (" + name + ") " + quoted_input(text);
  // Blanks and TABs around the number are no part of it: free-form input
  // skips them before a value and ends the value at them.
  constexpr const char* BLANKS = " \t";
  const size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) fatal(where + " holds no number");
  // The rest, and nothing but an optional sign and digits: a number written
  // any other way ("1,000", "2*3", "1 2", "2.5") is refused, not read in
  // part.
  std::string_view digits = text.substr(first, text.find_last_not_of(BLANKS) + 1 - first);
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    fatal(where + " is not a whole number: write it as digits alone, with an optional sign before them");
  // Leading zeros do not count; beyond ten digits no value fits 32 bits.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  int64_t value = 0;
  if (digits.size() <= 10) {
    for (char d : digits) value = value * 10 + (d - '0');
    if (negative) value = -value;
  }
  if (digits.size() > 10 || value < INT32_MIN || value > INT32_MAX)
    fatal(where + " is outside the 32-bit range (-2147483648 to 2147483647)");
  return int32_t(value);
}

void read_command_line(int argc, const char* const* argv, job_parameters& job) {
  const int c = argc - 1;
  if (c < 5)
    cancel(
        {"not enough arguments submitted", "scheme: infile mapfile resultfile logfile nsample (method) (k) (threads)",
         "the specification of the files is mandatory", "the specification of the number of resamplings is mandatory"},
        "programm cancled");

  job.infile = argv[1];
  if (!file_exists(job.infile)) cancel({"Data file not found"}, "Programm cancled", directory_note(job.infile, "data"));
  job.mapfile = argv[2];
  // A pipe is a mapping file: it is read once.
  if (!file_exists(job.mapfile))
    cancel({"mapping file not found"}, "programm cancled", directory_note(job.mapfile, "mapping"));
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
  keep_within_thread_limit();

  if (c >= 9) message("Excess arguments irgnored");
}
