// Unit tests for src/command_line.cpp
#include "src/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"

namespace {

// The whole text is read, with blanks and TABs allowed around it. Leading zeros are read as part
// of the value, so 31 characters still give 2147483647. Both ends of the 32-bit range are
// accepted, and "-0" is 0.
TEST(command_line_test, number_arguments) {
  // Read whole: leading zeros do not cut the number short. Blanks and TABs
  // around the number are no part of it.
  struct {
    const char* argument;
    int32_t value;
  } cases[] = {{"12", 12},
               {"  7", 7},
               {"7 ", 7},
               {" 1", 1},
               {" -5  ", -5},
               {"\t7", 7},
               {"7\t", 7},
               {" \t+3\t ", 3},
               {"          00000000100 ", 100},
               {"-5", -5},
               {"0", 0},
               {"-0", 0},
               {"+3", 3},
               {"00000000100", 100},
               {"00000000003", 3},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN},
               {"0000000000000000000002147483647", 2147483647}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The position 5 and the name "nsample" only label a report. They do not change the value.
    EXPECT_EQ(read_number_argument(c.argument, 5, "nsample"), c.value);
  }
}

// Each refusal exits with status 2 and quotes the argument's own text. A TAB or ESC in it is shown
// escaped as \x09 or \x1b, which the pattern matches with a literal backslash. The first row
// anchors the whole prefix; the others match only the quoted part onward. Regex characters such as
// *, + and [ are escaped in the patterns.
TEST(command_line_test, bad_number_arguments_are_reported) {
  // Anything but an optional sign and digits with blanks around them, or a
  // number beyond 32 bits, is refused with the argument's text; nothing is
  // read in part.
  constexpr const char* NOT_WHOLE =
      " is not a whole number: write it as digits alone, with an optional sign before them\n";
  constexpr const char* OUTSIDE = " is outside the 32-bit range \\(-2147483648 to 2147483647\\)\n";
  struct {
    const char* argument;
    // A regular expression matched against the child's standard error.
    std::string report;
  } cases[] = {
      {"1,000", std::string("^talvenor: argument 5 \\(nsample\\) '1,000'") + NOT_WHOLE},
      {"2*3", std::string("'2\\*3'") + NOT_WHOLE},
      {"1 2", std::string("'1 2'") + NOT_WHOLE},
      {" 1 2 ", std::string("' 1 2 '") + NOT_WHOLE},
      {"1\t2", std::string("'1\\\\x092'") + NOT_WHOLE},
      {"- 5", std::string("'- 5'") + NOT_WHOLE},
      {"7 x", std::string("'7 x'") + NOT_WHOLE},
      {"2.5", std::string("'2.5'") + NOT_WHOLE},
      {"1e3", std::string("'1e3'") + NOT_WHOLE},
      {"abc", std::string("'abc'") + NOT_WHOLE},
      {",5", std::string("',5'") + NOT_WHOLE},
      {"/", std::string("'/'") + NOT_WHOLE},
      {"3*", std::string("'3\\*'") + NOT_WHOLE},
      {"+", std::string("'\\+'") + NOT_WHOLE},
      {"-", std::string("'-'") + NOT_WHOLE},
      {"+-1", std::string("'\\+-1'") + NOT_WHOLE},
      {"5\x1b[2J", std::string("'5\\\\x1b\\[2J'") + NOT_WHOLE},
      {"10000000000", std::string("'10000000000'") + OUTSIDE},
      {"2147483648", std::string("'2147483648'") + OUTSIDE},
      {"-2147483649", std::string("'-2147483649'") + OUTSIDE},
      {"999999999999", std::string("'999999999999'") + OUTSIDE},
      {" 2147483648 ", std::string("' 2147483648 '") + OUTSIDE},
      {"", "'' holds no number\n"},
      {"   ", "'   ' holds no number\n"},
      {" \t ", "' \\\\x09 ' holds no number\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EXIT(read_number_argument(c.argument, 5, "nsample"), testing::ExitedWithCode(2), c.report);
  }
}

}  // namespace

namespace {

// A data file and a mapping file in `dir` that the command line finds.
std::pair<std::string, std::string> small_inputs(const temp_dir& dir) {
  // The files only need to exist as regular files; their content is one small data row and one
  // mapping row.
  write_file(dir.file("d.tsv"), "1\t2\n");
  write_file(dir.file("m.tsv"), "N\tN\t1\t2\n");
  return {dir.file("d.tsv"), dir.file("m.tsv")};
}

// MAX_THREADS itself passes, while one more exits with status 1. A request made through OpenMP
// before the command line is checked against the same limit when no thread argument is given. A
// thread argument within the limit wins over that request.
TEST(command_line_test, thread_requests_beyond_the_limit_cancel_the_job) {
  temp_dir dir;
  const auto [d, m] = small_inputs(dir);
  const std::string over = std::to_string(MAX_THREADS + 1);
  const std::string limit = std::to_string(MAX_THREADS);
  struct {
    std::vector<std::string> args;
    int32_t omp_request;  // requested before the command line, as OMP_NUM_THREADS does; 0: none
    int status;
  } cases[] = {
      {{"t", d, m, "r", "l", "1", "s", "6", "100000"}, 0, 1}, {{"t", d, m, "r", "l", "1", "s", "6", over}, 0, 1},
      {{"t", d, m, "r", "l", "1", "s", "6", limit}, 0, 0},    {{"t", d, m, "r", "l", "1", "s", "6"}, 100000, 1},
      {{"t", d, m, "r", "l", "1", "s", "6", "2"}, 100000, 0},  // the argument wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " OMP " + std::to_string(c.omp_request));
    // The pointers point into c.args, which lives for the whole iteration, including the child.
    std::vector<const char*> argv;
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    // After reading, the child ends at once with _Exit(0), so any other status comes from
    // read_command_line itself.
    EXPECT_EXIT(
        {
          if (c.omp_request > 0) omp_set_num_threads(c.omp_request);
          job_parameters job;
          read_command_line(int(argv.size()), argv.data(), job);
          std::_Exit(0);
        },
        testing::ExitedWithCode(c.status), "");
  }
}

// Each row runs the command line in a child whose standard output goes to
// a file: the exit status, the exact standard output and what standard
// error holds. A row that gets through exits 0 when the job holds `nsample`,
// `k` and `threads`.
TEST(command_line_test, standard_output_of_the_checks) {
  temp_dir dir;
  const auto [d, m] = small_inputs(dir);
  const std::string folder = dir.file("folder");
  // A real directory, so that a path to a folder exists but is not a file.
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Never created, so the path does not exist.
  const std::string missing = dir.file("missing.tsv");
  // These texts are compared byte for byte with the child's standard output, so they must match it
  // exactly.
  const std::string DATA_NOT_FOUND = " Data file not found\n Programm cancled\n";
  const std::string MAPPING_NOT_FOUND = " mapping file not found\n programm cancled\n";
  const std::string DEFAULT_THREADS =
      " No number of threads openMP should use for parallel computation specified\n"
      " All available processors are used\n";
  struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a pattern
    // Values the job must hold after a run that gets through. The rows that give no thread count
    // expect 0.
    int32_t nsample = 0, k = 0, threads = 0;
  } cases[] = {
      {"data path a directory",
       {folder, m, "r", "l", "1"},
       1,
       DATA_NOT_FOUND,
       "^talvenor: data file '.*/folder' is a directory; give the path of the data file itself\n$"},
      {"mapping path a directory",
       {d, folder, "r", "l", "1"},
       1,
       MAPPING_NOT_FOUND,
       "^talvenor: mapping file '.*/folder' is a directory; give the path of the mapping file itself\n$"},
      {"both a directory: the data path first",
       {folder, folder, "r", "l", "1"},
       1,
       DATA_NOT_FOUND,
       "^talvenor: data file '.*/folder' is a directory"},
      {"data file missing", {missing, m, "r", "l", "1"}, 1, DATA_NOT_FOUND, "^$"},
      {"mapping file missing", {d, missing, "r", "l", "1"}, 1, MAPPING_NOT_FOUND, "^$"},
      {"numbers with blanks around them", {d, m, "r", "l", " 7", "s", " 1", "2 "}, 0, "", "^$", 7, 1, 2},
      {"numbers with TABs around them", {d, m, "r", "l", "\t7", "b", "1\t"}, 0, DEFAULT_THREADS, "^$", 7, 1},
      {"nsample '1 2'",
       {d, m, "r", "l", "1 2", "s", "1", "1"},
       2,
       "",
       "^talvenor: argument 5 \\(nsample\\) '1 2' is not a whole number"},
      {"k ' 1 2'",
       {d, m, "r", "l", " 7", "s", " 1 2", "1"},
       2,
       "",
       "^talvenor: argument 7 \\(k\\) ' 1 2' is not a whole number"},
      {"threads all blank",
       {d, m, "r", "l", " 7", "s", " 1", "  "},
       2,
       "",
       "^talvenor: argument 8 \\(threads\\) '  ' holds no number\n$"},
  };
  // One file serves every row; O_TRUNC in the child empties it each time, so it holds only that
  // row's output.
  const std::string out_file = dir.file("stdout");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // argv[0] is the program name, so the data path is argument 1. That makes nsample argument 5,
    // k argument 7 and threads argument 8, as the reports say.
    std::vector<const char*> argv{"talvenor"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    EXPECT_EXIT(
        {
          const int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          if (fd < 0 || ::dup2(fd, 1) < 0) std::_Exit(99);
          job_parameters job;
          read_command_line(int(argv.size()), argv.data(), job);
          std::_Exit(job.nsample == c.nsample && job.k == c.k && job.thread_count == c.threads ? 0 : 98);
        },
        testing::ExitedWithCode(c.status), c.err);
    EXPECT_EQ(read_file(out_file), c.out);
  }
}

// The threads shown are the threads that work: neither dynamic adjustment
// nor the thread limit may leave the team smaller than the count the job
// goes on with.
TEST(command_line_test, the_team_is_the_count_shown) {
  temp_dir dir;
  const auto [d, m] = small_inputs(dir);
  // Three threads are asked for explicitly as argument 8.
  const std::vector<const char*> argv = {"t", d.c_str(), m.c_str(), "r", "l", "1", "s", "6", "3"};
  // Dynamic adjustment is switched on first. The child exits 0 only when read_command_line has
  // switched it off again and set the maximum team to the 3 shown.
  EXPECT_EXIT(
      {
        omp_set_dynamic(1);
        job_parameters job;
        read_command_line(int(argv.size()), argv.data(), job);
        std::_Exit(omp_get_dynamic() == 0 && omp_get_max_threads() == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
