// Unit tests for src/job_steps.cpp: the result file's size bound and the
// memory estimate. (The uniform marker check is tested in log_file_test.)
#include "src/job_steps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/constants.h"
#include "runtime/io.h"
#include "tests/support/test_files.h"

namespace {

TEST(job_steps_test, result_file_size_bound_holds_for_the_longest_records) {
  // Records of the longest kind: the SSQ field as 14 asterisks (or a long
  // number), every order field with the most digits that ntest allows.
  temp_dir dir;
  for (int32_t ntest : {-3, 0, 1, 9, 10, 20}) {
    SCOPED_TRACE(ntest);
    const int32_t nsample = 3;
    std::vector<float> SSQ_G_DATA = {1.0e30f, 12345678.0f, 0.5f};
    std::vector<int32_t> ORDER_DATA(size_t(nsample) * size_t(std::max(ntest, 0)), std::max(ntest, 0));
    const std::string path = dir.file("r" + std::to_string(ntest));
    const int32_t unit = open_result_file(path);
    write_result_file(unit, nsample, ntest, SSQ_G_DATA, ORDER_DATA);
    close_unit(unit);
    EXPECT_LE(int64_t(read_file(path).size()), result_file_size_bound(nsample, ntest));
  }
  EXPECT_EQ(result_file_size_bound(0, 8), 0);
  EXPECT_EQ(result_file_size_bound(-5, 8), 0);
  EXPECT_EQ(result_file_size_bound(2147483647, 20), int64_t(2147483647) * (14 + 20 * 3 + 1));
}

TEST(job_steps_test, memory_need) {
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

TEST(job_steps_test, a_job_beyond_the_memory_available_is_cancelled) {
  memory_need need = job_memory_need(1000000, 20, 1000, 8, 's', 8);
  refuse_job_beyond_memory(need, need.total);  // just fits
  refuse_job_beyond_memory(need, -1);          // nothing known: the job runs
  temp_dir dir;
  const std::string out = dir.file("stdout");
  EXPECT_EXIT(
      {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        refuse_job_beyond_memory(need, 1500000000);
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(out),
            " The job needs 2.0 GB of memory, but 1.5 GB are available\n"
            " (the table 80.0 MB, and 240.0 MB for each of 8 threads)\n"
            " Use fewer threads (argument 8), or fewer resamplings or markers\n"
            " programm cancled\n");
  EXPECT_GT(memory_available(), 0) << "this machine tells its available memory";
}

}  // namespace
