// Unit tests for src/job_steps.cpp: the result file's size bound. (The uniform marker check is tested in
// log_file_test.)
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

}  // namespace
