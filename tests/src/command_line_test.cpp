// Unit tests for src/command_line.cpp
#include "src/command_line.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace {

TEST(command_line_test, number_arguments) {
  struct {
    const char* argument;
    int32_t value;
  } cases[] = {{"12", 12},
               {"  7", 7},
               {"-5", -5},
               {"0", 0},
               {"+3", 3},
               {"123456789012", 1234567890},  // read from its first ten characters
               {"2147483647", 2147483647},
               {"4 5", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(read_number_argument(c.argument, 5, "nsample"), c.value);
  }
}

TEST(command_line_test, bad_number_arguments_are_reported) {
  struct {
    const char* argument;
    const char* report;
  } cases[] = {
      {"999999999999", "argument 5 \\(nsample\\) '999999999999' is not a whole number"},
      {"2.5", "'2.5' is not a whole number"},
      {"abc", "'abc' is not a whole number"},
      {"", "'' holds no number"},
      {"   ", "'   ' holds no number"},
      {",5", "',5' holds no number"},
      {"/", "'/' holds no number"},
      {"3*", "'3\\*' holds no number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EXIT(read_number_argument(c.argument, 5, "nsample"), testing::ExitedWithCode(2),
                std::string("^talvenor: .*") + c.report);
  }
}

}  // namespace

namespace {

TEST(command_line_test, thread_requests_beyond_the_limit_cancel_the_job) {
  temp_dir dir;
  write_file(dir.file("d.tsv"), "1\t2\n");
  write_file(dir.file("m.tsv"), "N\tN\t1\t2\n");
  const std::string d = dir.file("d.tsv");
  const std::string m = dir.file("m.tsv");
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
    std::vector<const char*> argv;
    for (const std::string& a : c.args) argv.push_back(a.c_str());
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

}  // namespace
