// Unit tests for src/job_checks.cpp: the refusals made once the mapping is
// read, with their messages, and the memory estimate.
#include "src/job_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_files.h"

namespace {

// Runs `refuse` in a child whose standard output goes to a file; expects it
// to cancel the job (exit status 1) and returns what it printed.
template <typename Refuse>
std::string cancel_messages(Refuse refuse) {
  temp_dir dir;
  const std::string out = dir.file("stdout");
  EXPECT_EXIT(
      {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        refuse();
      },
      testing::ExitedWithCode(1), "");
  return read_file(out);
}

TEST(job_checks_test, jobs_the_mapping_cannot_carry_are_refused) {
  struct {
    int32_t k, n, datarows;
    const char* messages;  // the first message lines; "" when the job may run
  } cases[] = {
      {6, 14, 240, ""},
      {14, 14, 240, ""},  // no test marker: records of the SSQ field alone
      {0, 20, 240, ""},   // the most test markers the search takes
      {15, 14, 240,
       " Reference set size 15 is invalid: the mapping selects 14 markers\n"
       " It must be at most 14 (the markers 1..k are the reference markers)\n programm cancled\n"},
      {1, 0, 240, " Reference set size 1 is invalid: the mapping selects 0 markers\n"},
      {0, 21, 240, " 21 test markers are too many for the order search\n"},
      {90, 100, 21474837,
       " The data table has too many cells for the resampling: 21474837 data rows x 100\n markers\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "k " << c.k << ", n " << c.n << ", datarows " << c.datarows);
    job_parameters job;
    job.k = c.k;
    job.nsample = 1;
    if (*c.messages == 0) {
      refuse_unworkable_job(job, c.n, c.datarows, 1);
    } else {
      const std::string printed = cancel_messages([&] { refuse_unworkable_job(job, c.n, c.datarows, 1); });
      EXPECT_EQ(printed.substr(0, std::string(c.messages).size()), c.messages) << printed;
    }
  }
}

TEST(job_checks_test, memory_need) {
  struct {
    int32_t datarows, n, nsample, ntest;
    char method;
    int32_t threads;
    int64_t table, per_thread;
    int32_t working_threads;
  } cases[] = {
      // 1000 x 10 cells: RAWDATA 40000 bytes, HEADER 100, SSQ 4 per
      // resampling, orders 4 x ntest per resampling; shuffle 12 bytes per
      // cell and thread, bootstrap 4.
      {1000, 10, 100, 4, 's', 8, 100 + 40000 + 400 + 1600, 120000, 8},
      {1000, 10, 100, 4, 'B', 8, 100 + 40000 + 400 + 1600, 40000, 8},
      {1000, 10, 3, 4, 's', 8, 100 + 40000 + 12 + 48, 120000, 3},  // threads beyond the resamplings idle
      {1000, 10, 0, 4, 's', 8, 100 + 40000, 120000, 0},
      {1000, 10, 5, -2, 's', 1, 100 + 40000 + 20, 120000, 1},
      // The largest counts stay exact in 64 bits.
      {2147483647, 100, 2147483647, 20, 's', 1024, 1000 + int64_t(2147483647) * (400 + 4 + 80),
       int64_t(2147483647) * 100 * 12, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.datarows << " x " << c.n << ", nsample " << c.nsample << ", " << c.method);
    memory_need need = job_memory_need(c.datarows, c.n, c.nsample, c.ntest, c.method, c.threads);
    EXPECT_EQ(need.table, c.table);
    EXPECT_EQ(need.per_thread, c.per_thread);
    EXPECT_EQ(need.threads, c.working_threads);
    EXPECT_EQ(need.total, c.table + c.per_thread * c.working_threads);
  }
}

TEST(job_checks_test, a_job_beyond_the_memory_available_is_cancelled) {
  memory_need need = job_memory_need(1000000, 20, 1000, 8, 's', 8);
  refuse_job_beyond_memory(need, need.total);  // just fits
  refuse_job_beyond_memory(need, -1);          // nothing known: the job runs
  EXPECT_EQ(cancel_messages([&] { refuse_job_beyond_memory(need, 1500000000); }),
            " The job needs 2.0 GB of memory, but 1.5 GB are available\n"
            " (the table 80.0 MB, and 240.0 MB for each of 8 threads)\n"
            " Use fewer threads (argument 8), or fewer resamplings or markers\n"
            " programm cancled\n");
  EXPECT_GT(memory_available(), 0) << "this machine tells its available memory";
}

}  // namespace
