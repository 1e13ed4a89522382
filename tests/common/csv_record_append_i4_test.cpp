// Unit tests for common/csv_record_append_i4.cpp
#include "common/csv_record_append_i4.h"

#include <gtest/gtest.h>

#include <string>

#include "common/constants.h"
#include "runtime/text.h"

// Width counts the digits plus one for a minus sign, and log_10 is the digit count of the
// magnitude less one, so -10 has width 3 and log_10 1. The -2147483648 row checks a magnitude that
// has no positive int32.
TEST(csv_record_append_i4_test, width_and_log_10) {
  struct row {
    int32_t ival, width, log_10;
  } rows[] = {
      {0, 1, 0},
      {9, 1, 0},
      {-9, 2, 0},
      {10, 2, 1},
      {-1, 2, 0},
      {-10, 3, 1},
      {99, 2, 1},
      {100, 3, 2},
      {999999999, 9, 8},
      {1000000000, 10, 9},
      {2147483647, 10, 9},
      {-2147483647, 11, 9},
      {-2147483648, 11, 9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.ival);
    EXPECT_EQ(i4_width(r.ival), r.width);
    EXPECT_EQ(i4_log_10(r.ival), r.log_10);
  }
}

TEST(csv_record_append_i4_test, field_in_its_own_width) {
  struct row {
    int32_t ival;
    std::string_view field;
  } rows[] = {
      {0, "0"}, {-7, "-7"}, {2147483647, "2147483647"}, {-2147483648, "-2147483648"}, {1500000000, "1500000000"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.ival);
    fixed_text<RECORD_LENGTH> blank_record;
    // On a blank record the digits start at position 1 without a TAB; on the record holding
    // 12.500000 a TAB separates them.
    csv_record_append_i4(r.ival, blank_record.span());
    EXPECT_EQ(blank_record, fixed_text<RECORD_LENGTH>(r.field));

    fixed_text<RECORD_LENGTH> record("12.500000");
    csv_record_append_i4(r.ival, record.span());
    EXPECT_EQ(record, fixed_text<RECORD_LENGTH>("12.500000\t" + std::string(r.field)));
  }
}

TEST(csv_record_append_i4_test, tab_follows_the_last_non_blank) {
  struct row {
    std::string_view before, after;
  } rows[] = {
      {"  ab", "  ab\t5"},  // leading blanks stay
      {"a\t", "a\t\t5"},    // a TAB is not a blank
      {"a  b   ", "a  b\t5"},
  };
  // The TAB goes right after the last non-blank character, so trailing blanks are replaced while
  // leading blanks and existing TABs stay.
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.before));
    fixed_text<20> record(r.before);
    csv_record_append_i4(5, record.span());
    EXPECT_EQ(record, fixed_text<20>(r.after));
  }
}

TEST(csv_record_append_i4_test, record_filled_exactly) {
  fixed_text<RECORD_LENGTH> record(std::string(298, 'x'));
  // 298 characters, a TAB and one digit fill the 300 cells exactly. Below, 11 cells hold
  // -2147483648 with no TAB, since that record starts blank.
  csv_record_append_i4(7, record.span());
  EXPECT_EQ(record, fixed_text<RECORD_LENGTH>(std::string(298, 'x') + "\t7"));

  fixed_text<11> small;
  csv_record_append_i4(-2147483648, small.span());
  EXPECT_EQ(small.view(), "-2147483648");
}

TEST(csv_record_append_i4_test, record_without_room_is_a_runtime_error) {
  // 299 + 1 + 1 = 301 cells are needed, one past the record; the message gives the record's
  // length.
  EXPECT_EXIT(
      {
        fixed_text<RECORD_LENGTH> record(std::string(299, 'x'));
        csv_record_append_i4(7, record.span());
      },
      testing::ExitedWithCode(2), "result record longer than 300 characters");
  EXPECT_EXIT(
      {
        fixed_text<RECORD_LENGTH> record(std::string(300, 'x'));
        csv_record_append_i4(7, record.span());
      },
      testing::ExitedWithCode(2), "result record longer than 300 characters");
  // -2147483648 needs 11 cells and this record has 10.
  EXPECT_EXIT(
      {
        fixed_text<10> record;
        csv_record_append_i4(-2147483648, record.span());
      },
      testing::ExitedWithCode(2), "result record longer than 10 characters");
}
