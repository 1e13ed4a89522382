// Unit tests for common/csv_record_append_re.cpp
#include "common/csv_record_append_re.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/constants.h"
#include "common/csv_record_append_i4.h"
#include "runtime/text.h"

TEST(csv_record_append_re_test, real_field_on_a_blank_record) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct row {
    float rval;
    std::string_view field;
  } rows[] = {
      {12.5f, "12.500000"},
      {0.0f, "0.000000"},
      {-0.0f, "0.000000"},
      {0.25f, "0.250000"},
      {-0.5f, "-0.500000"},
      {1.0e-7f, "0.000000"},
      {-1.0e-7f, "-0.000000"},
      {0.1f, "0.100000"},
      {SSQ_START, "**************"},
      {std::nextafter(1.0e7f, 0.0f), "9999999.000000"},  // the largest real below ten million
      {1.0e7f, "**************"},
      {-999999.5f, "-999999.500000"},
      {-1.0e6f, "**************"},
      {0.0078125f, "0.007812"},  // an exact halfway value goes to the even decimal
      {0.0234375f, "0.023438"},
      {1.9999999f, "2.000000"},
      {std::nanf(""), "NaN"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.field));
    fixed_text<RECORD_LENGTH> record;
    csv_record_append_re(r.rval, record.span());
    // Halfway values round to the even last digit: 0.0078125 gives 0.007812 and 0.0234375 gives
    // 0.023438.
    EXPECT_EQ(record, fixed_text<RECORD_LENGTH>(r.field));
  }
}

TEST(csv_record_append_re_test, result_record_of_one_resampling) {
  fixed_text<RECORD_LENGTH> record;
  csv_record_append_re(12.5f, record.span());
  for (int32_t t : {3, 1, 2}) csv_record_append_i4(t, record.span());
  // A real followed by three TAB-separated integers takes 9 + 3 * 2 = 15 characters.
  EXPECT_EQ(record.trim(), "12.500000\t3\t1\t2");
  EXPECT_EQ(record.trim().size(), 15u);

  fixed_text<RECORD_LENGTH> report("  a\t");
  csv_record_append_re(-1.5f, report.span());
  // The existing trailing TAB is not blank, so a second TAB is added before the real.
  EXPECT_EQ(report.trim(), "  a\t\t-1.500000");
}

TEST(csv_record_append_re_test, record_filled_exactly) {
  const std::string head(285, 'x');
  fixed_text<RECORD_LENGTH> record(head);
  // 285 characters, a TAB and the 14-character real fill the 300 cells exactly.
  csv_record_append_re(9999999.0f, record.span());
  EXPECT_EQ(record, fixed_text<RECORD_LENGTH>(head + "\t9999999.000000"));
}

TEST(csv_record_append_re_test, record_without_room_is_a_runtime_error) {
  // One more leading character needs 301 cells. Below, the 9 characters of 12.500000 do not fit in
  // 8.
  EXPECT_EXIT(
      {
        fixed_text<RECORD_LENGTH> record(std::string(286, 'x'));
        csv_record_append_re(9999999.0f, record.span());
      },
      testing::ExitedWithCode(2), "result record longer than 300 characters");
  EXPECT_EXIT(
      {
        fixed_text<8> record;
        csv_record_append_re(12.5f, record.span());
      },
      testing::ExitedWithCode(2), "result record longer than 8 characters");
}
