// Order search that writes the correlation matrix and the best order's fitted lines to report files.
#include "common/perm_tj_reporting.h"

#include <array>
#include <limits>
#include <string>

#include "common/constants.h"
#include "common/csv_record_append_re.h"
#include "common/get_unit.h"
#include "common/linfit.h"
#include "common/perm_tj.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

// 12!/2 = 239500800 orders fit the 32-bit rank; 13!/2 do not.
constexpr int32_t MAX_REPORT_NTEST = 12;
// Both report suffixes, ".cor" and ".txt", are 4 characters, so the trimmed base path may use at
// most PATH_LENGTH - 4 characters.
constexpr int32_t SUFFIX_LENGTH = 4;

using report_line = fixed_text<PATH_LENGTH>;

void write_report_line(int32_t unit, const report_line& line) { layout_write(unit, {text_field(line.trim())}); }

}  // namespace

void linfit_reporting(std::span<const float> X, std::span<const float> Y, int32_t npoints, float& SSQ_FIT,
                      float& intercept, float& slope) {
  linfit_line(X, Y, npoints, SSQ_FIT, intercept, slope);
}

void perm_tj_reporting(std::string_view RESULTFILE, std::span<const float> CORRMATRIX, int32_t k, int32_t ntest) {
  const std::string_view base = trimmed(RESULTFILE);
  if (int64_t(base.size()) > PATH_LENGTH - SUFFIX_LENGTH) {
    fatal("perm_tj_reporting: result file path of " + std::to_string(base.size()) + " characters is longer than " +
          std::to_string(PATH_LENGTH - SUFFIX_LENGTH) + ", which leaves no room for the report suffix");
  }
  if (ntest > MAX_REPORT_NTEST) {
    fatal("perm_tj_reporting: ntest = " + std::to_string(ntest) + " is above " + std::to_string(MAX_REPORT_NTEST) +
          ", the largest count of test markers whose orders its rank can count");
  }
  if (k > MAPPING_CAPACITY) {
    fatal("perm_tj_reporting: k = " + std::to_string(k) + " is above " + std::to_string(MAPPING_CAPACITY) +
          ", the largest number of markers");
  }
  // When ntest or k is at most 0, no cell is read, so any CORRMATRIX size passes.
  if (ntest > 0 && k > 0 && int64_t(CORRMATRIX.size()) < int64_t(ntest) * k) {
    fatal("perm_tj_reporting: CORRMATRIX holds " + std::to_string(CORRMATRIX.size()) + " elements, " +
          std::to_string(int64_t(ntest) * k) + " needed");
  }
  const report_line cor_name(std::string(base) + ".cor");
  const report_line txt_name(std::string(base) + ".txt");

  // The ntest check above keeps ntest within P's MAX_REPORT_NTEST entries; perm_tj_successor
  // rewrites P in place on each step.
  std::array<int32_t, MAX_REPORT_NTEST> P;
  std::array<float, MAPPING_CAPACITY> SSQ_S;
  std::array<float, MAPPING_CAPACITY> A_S;
  std::array<float, MAPPING_CAPACITY> B_S;
  std::array<float, MAPPING_CAPACITY> A_G;
  std::array<float, MAPPING_CAPACITY> B_G;
  // Reported as they stand when no order is ever taken.
  A_G.fill(std::numeric_limits<float>::quiet_NaN());
  B_G.fill(std::numeric_limits<float>::quiet_NaN());
  // This view covers P's first ntest entries (none when ntest is negative), so each score sees the
  // order most recently written into P.
  const auto order = std::span<const int32_t>(P).first(size_t(ntest > 0 ? ntest : 0));
  const float no_limit = std::numeric_limits<float>::infinity();

  // For example, ntest = 4 gives 24, so order_count = 12 and ranks 0..11 are scored. When ntest is
  // at most 1, the product stays 1 and order_count is 0.
  int64_t factorial = 1;
  for (int32_t i = 2; i <= ntest; ++i) factorial *= i;
  const int64_t order_count = factorial / 2;

  float SSQ_G = SSQ_START;
  // At -1, the first successor call lands on rank 0. With order_count 0, that first rank already
  // equals the bound, so the loop scores nothing and A_G and B_G stay NaN.
  int32_t tj_rank = -1;
  for (;;) {
    perm_tj_successor(ntest, P, tj_rank);
    if (int64_t(tj_rank) == order_count) break;
    const float total = perm_tj_score(CORRMATRIX, k, ntest, order, 1, no_limit, SSQ_S, A_S, B_S);
    // The comparison is strict, so among equal totals the lowest rank keeps its lines, and a NaN
    // total never replaces SSQ_G.
    if (SSQ_G > total) {
      SSQ_G = total;
      for (int32_t r = 0; r < k; ++r) {
        A_G[size_t(r)] = A_S[size_t(r)];
        B_G[size_t(r)] = B_S[size_t(r)];
      }
    }
  }

  int32_t unit = 0;
  report_line REPORT_LINE;
  get_unit(unit);
  open_by_path(unit, cor_name.trim());
  // One line per test marker, with its k correlations in reference order; REPORT_LINE is cleared
  // before each line so fields do not pile up.
  for (int32_t t = 1; t <= ntest; ++t) {
    REPORT_LINE = "";
    for (int32_t r = 1; r <= k; ++r)
      csv_record_append_re(CORRMATRIX[size_t(corr_cell(ntest, t, r))], REPORT_LINE.span());
    write_report_line(unit, REPORT_LINE);
  }
  close_unit(unit);

  // The first unit was closed, so a fresh unit is taken for the fit report.
  get_unit(unit);
  open_by_path(unit, txt_name.trim());
  REPORT_LINE = "a:";
  for (int32_t r = 0; r < k; ++r) csv_record_append_re(A_G[size_t(r)], REPORT_LINE.span());
  write_report_line(unit, REPORT_LINE);
  REPORT_LINE = "b:";
  for (int32_t r = 0; r < k; ++r) csv_record_append_re(B_G[size_t(r)], REPORT_LINE.span());
  write_report_line(unit, REPORT_LINE);
  close_unit(unit);
}
