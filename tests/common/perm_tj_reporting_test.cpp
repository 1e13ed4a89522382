// Unit tests for common/perm_tj_reporting.cpp
#include "common/perm_tj_reporting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/csv_record_append_re.h"
#include "common/linfit.h"
#include "common/perm_tj.h"
#include "runtime/text.h"
#include "tests/support/test_files.h"

namespace {

// Each case gives the expected residual sum of squares, intercept and slope; "three points" is
// exact: x 1,2,3 and y 1,3,2 have slope 1/2 and intercept 1, and residuals -0.5, 1 and -0.5 sum to
// 1.5 in squares.
TEST(perm_tj_reporting_test, line_fit_examples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct fit_case {
    const char* name;
    std::vector<float> x, y;
    int32_t npoints;
    float ssq, intercept, slope, tolerance;
  } cases[] = {
      {"three points", {1, 2, 3}, {1, 3, 2}, 3, 1.5f, 1.0f, 0.5f, 0.0f},
      {"four points", {-0.74f, -0.52f, 0.62f, 0.86f}, {1, 2, 3, 4}, 4, 0.4293486f, 2.415358f, 1.538940f, 2e-6f},
      {"no points", {}, {}, 0, 0.0f, nan, nan, 0.0f},
      {"negative count", {}, {}, -3, 0.0f, nan, nan, 0.0f},
      {"one point", {0.4f}, {1}, 1, nan, nan, nan, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // -1 matches no expected value, so an output the fit leaves unwritten fails the case.
    float ssq = -1, intercept = -1, slope = -1;
    linfit_reporting(c.x, c.y, c.npoints, ssq, intercept, slope);
    const float got[] = {ssq, intercept, slope}, want[] = {c.ssq, c.intercept, c.slope};
    for (int i = 0; i < 3; ++i) {
      // NaN compares unequal to everything, including itself, so an expected NaN is checked with
      // isnan instead of EXPECT_NEAR.
      if (std::isnan(want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << "value " << i << ": " << got[i];
      } else {
        EXPECT_NEAR(got[i], want[i], c.tolerance) << "value " << i;
      }
    }
  }
}

// The reporting fit must give the same sum of squares as linfit, bit for bit, for 1 to 12 points
// and 40 random inputs each.
TEST(perm_tj_reporting_test, line_fit_ssq_is_linfit_bit_for_bit) {
  const unsigned seed = 99u;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> corr(-1.0f, 1.0f);
  for (int32_t n = 1; n <= 12; ++n) {
    for (int rep = 0; rep < 40; ++rep) {
      std::vector<float> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) x[size_t(i)] = corr(gen), y[size_t(i)] = float(i + 1);
      // The first input of each size has a constant x column, so the degenerate fit is compared
      // too.
      if (rep == 0) std::fill(x.begin(), x.end(), 0.9f);
      float plain = 0, reported = 0, a = 0, b = 0;
      linfit(x, y, n, plain);
      linfit_reporting(x, y, n, reported, a, b);
      // ASSERT_EQ fails on NaN, so NaN from both fits counts as agreement.
      if (std::isnan(plain)) {
        ASSERT_TRUE(std::isnan(reported)) << "seed " << seed << " n " << n;
      } else {
        ASSERT_EQ(reported, plain) << "seed " << seed << " n " << n << " rep " << rep;
      }
    }
  }
}

struct report_files {
  std::string cor, txt;
};

// The report names are the result path with ".cor" and ".txt" appended; the path passes through a
// fixed_text of PATH_LENGTH as the program's callers hold it.
report_files run_reports(const temp_dir& dir, const std::vector<float>& corr, int32_t k, int32_t ntest) {
  const fixed_text<PATH_LENGTH> resultfile(dir.file("result.tsv"));
  perm_tj_reporting(resultfile.view(), corr, k, ntest);
  return {read_file(dir.file("result.tsv.cor")), read_file(dir.file("result.tsv.txt"))};
}

// The .cor file has one line per test marker with its k correlations, tab-separated; the .txt file
// has an "a:" line of intercepts and a "b:" line of slopes, one per reference marker.
TEST(perm_tj_reporting_test, worked_reports) {
  struct report_case {
    const char* name;
    std::vector<float> corr;  // test marker fastest
    int32_t k, ntest;
    const char* cor;
    const char* txt;
  } cases[] = {
      // Best order 3 1 2: position = 2 - 2 * correlation and 2 + 2 * correlation.
      {"three test markers, two references",
       {0.0f, -0.5f, 0.5f, 0.0f, 0.5f, -0.5f},
       2,
       3,
       "0.000000\t0.000000\n-0.500000\t0.500000\n0.500000\t-0.500000\n",
       "a:\t2.000000\t2.000000\nb:\t-2.000000\t2.000000\n"},
      {"no reference marker", {}, 0, 3, "\n\n\n", "a:\nb:\n"},
      {"one test marker takes no order", {0.1f, -0.25f}, 2, 1, "0.100000\t-0.250000\n", "a:\tNaN\tNaN\nb:\tNaN\tNaN\n"},
      {"constant column makes every total nan",
       {0.1f, 0.7f, 0.4f, 0.5f, 0.5f, 0.5f},
       2,
       3,
       "0.100000\t0.500000\n0.700000\t0.500000\n0.400000\t0.500000\n",
       "a:\tNaN\tNaN\nb:\tNaN\tNaN\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    // Old contents of the report files are replaced.
    write_file(dir.file("result.tsv.cor"), "old\nold\nold\nold\n");
    write_file(dir.file("result.tsv.txt"), "old\nold\nold\n");
    const auto files = run_reports(dir, c.corr, c.k, c.ntest);
    EXPECT_EQ(files.cor, c.cor);
    EXPECT_EQ(files.txt, c.txt);
  }
}

// With no test marker, an existing .cor file is left as it was and a missing one is created empty,
// while the .txt still gets one NaN per reference marker.
TEST(perm_tj_reporting_test, no_test_marker_writes_no_matrix_line) {
  temp_dir dir;
  write_file(dir.file("result.tsv.cor"), "kept\n");
  EXPECT_EQ(run_reports(dir, {}, 1, 0).cor, "kept\n");
  temp_dir fresh;
  const auto files = run_reports(fresh, {}, 1, 0);
  EXPECT_EQ(files.cor, "");
  EXPECT_TRUE(path_exists(fresh.file("result.tsv.cor")));
  EXPECT_EQ(files.txt, "a:\tNaN\nb:\tNaN\n");
}

// The fit report holds the lines of perm_tj's best order.
TEST(perm_tj_reporting_test, fit_report_follows_the_best_order) {
  // The expected .txt is rebuilt by hand: each reference column is read in perm_tj's best order,
  // positions 1..ntest are fitted on it, and each intercept and slope is appended; k runs 3, 1, 2,
  // 3, 1, 2 over ntest 2 to 7.
  const unsigned seed = 1234u;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int32_t ntest = 2; ntest <= 7; ++ntest) {
    const int32_t k = 1 + ntest % 3;
    std::vector<float> corr(size_t(ntest * k));
    for (auto& v : corr) v = uniform(gen);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " ntest " << ntest << " k " << k);

    std::vector<float> ssq_best(static_cast<size_t>(k));
    std::vector<int32_t> best(static_cast<size_t>(ntest));
    float ssq_g = 0.0f;
    perm_tj(corr, k, ntest, ssq_best, ssq_g, best);
    // Without a total below SSQ_START no best order exists to read the columns in.
    ASSERT_LT(ssq_g, SSQ_START);

    fixed_text<PATH_LENGTH> a_line("a:"), b_line("b:");
    std::vector<float> positions, column(static_cast<size_t>(ntest));
    for (int32_t i = 1; i <= ntest; ++i) positions.push_back(float(i));
    for (int32_t r = 1; r <= k; ++r) {
      // best[i] is the test marker at position i + 1, and corr_cell picks its correlation with
      // reference marker r.
      for (int32_t i = 0; i < ntest; ++i) column[size_t(i)] = corr[size_t(corr_cell(ntest, best[size_t(i)], r))];
      float fit = 0, a = 0, b = 0;
      linfit_reporting(column, positions, ntest, fit, a, b);
      csv_record_append_re(a, a_line.span());
      csv_record_append_re(b, b_line.span());
    }
    temp_dir dir;
    EXPECT_EQ(run_reports(dir, corr, k, ntest).txt,
              std::string(a_line.trim()) + "\n" + std::string(b_line.trim()) + "\n");
  }
}

// The base path is PATH_LENGTH - 4 = 196 characters, so each report name exactly fills
// PATH_LENGTH; with 0.25 and 0.75 at positions 1 and 2 the fit gives slope 2 and intercept 0.5.
TEST(perm_tj_reporting_test, report_names_fill_the_path) {
  temp_dir dir;
  std::string base = dir.file("");
  base += std::string(size_t(PATH_LENGTH - 4) - base.size(), 'r');
  ASSERT_EQ(base.size(), 196u);
  perm_tj_reporting(base, std::vector<float>{0.25f, 0.75f}, 1, 2);
  EXPECT_EQ(read_file(base + ".cor"), "0.250000\n0.750000\n");
  EXPECT_EQ(read_file(base + ".txt"), "a:\t0.500000\nb:\t2.000000\n");
}

// Thirteen test markers and a 197-character path are both refused, and the last check shows that
// no .cor file was left by either refused run.
TEST(perm_tj_reporting_test, searches_that_cannot_be_reported_are_a_runtime_error) {
  temp_dir dir;
  const std::vector<float> corr(13 * 2, 0.5f);
  const fixed_text<PATH_LENGTH> resultfile(dir.file("result.tsv"));
  EXPECT_EXIT(perm_tj_reporting(resultfile.view(), corr, 2, 13), testing::ExitedWithCode(2), "ntest = 13");
  // One character past the 196 that leave room for a four-character suffix.
  const std::string long_path = dir.file(std::string(196, 'x')).substr(0, 197);
  EXPECT_EXIT(perm_tj_reporting(long_path, corr, 2, 3), testing::ExitedWithCode(2), "197 characters");
  EXPECT_FALSE(path_exists(dir.file("result.tsv.cor")));
}

}  // namespace
