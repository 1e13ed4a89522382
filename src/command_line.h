// The job's settings from the command line.
#pragma once

#include <cstdint>
#include <string>

// The settings of one job, in the order of the arguments:
//   talvenor infile mapfile resultfile logfile nsample [method [k [threads]]]
// Paths are kept whole and used exactly as given, a trailing blank included;
// the log shows their first 75 characters.
struct job_parameters {
  std::string infile;
  std::string mapfile;
  std::string resultfile;
  std::string logfile;
  int32_t nsample = 0;
  char resamplingmethod = 's';  // s or S: shuffling; b or B: bootstrapping
  int32_t k = 6;                // reference set size: markers 1..k
  int32_t thread_count = 0;     // the request of argument 8 (at least 1); 0 when absent
};

// The largest thread count a job accepts. The OpenMP runtime crashes, or
// fails to start the team, when asked for tens of thousands of threads;
// more threads than processors make no job faster, and each thread holds a
// working copy of the table.
constexpr int32_t MAX_THREADS = 1024;

// Reads the arguments (argv[1..argc-1]) into `job`, prints the argument
// messages and defaults on standard output, checks that the data file and
// the mapping file exist and, when argument 8 is given, requests that many
// threads (at least one) from the OpenMP runtime. A thread count above
// OMP_THREAD_LIMIT, which the runtime would cut to the limit in silence, is
// lowered to the limit here, with a line that says so, so that the count
// the job shows is the count that works.
// Too few arguments, a missing data file, a missing mapping file and a
// thread count above MAX_THREADS (argument 8, or OMP_NUM_THREADS
// without it) cancel the job (messages, cancel line, exit status 1). A data
// or mapping path that names a directory counts as missing: standard output
// shows the "not found" lines alone, and standard error says that the path
// is a directory. A number argument that is not exactly one whole number in
// the 32-bit range is a runtime error report naming the argument and its
// text.
void read_command_line(int argc, const char* const* argv, job_parameters& job);

// Reads a number argument whole: an optional sign and decimal digits, with
// blanks or TABs before and after them allowed and nothing else (no blank
// inside, no comma, decimal point or repeat count), with a value in the
// 32-bit range; leading zeros do not count. Anything else, an empty or
// all-blank argument included, is a runtime error report naming the
// argument (`position`, `name`) and its text, escaped as printable() does.
int32_t read_number_argument(const char* argument, int position, const char* name);
