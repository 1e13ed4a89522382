// Unit tests for runtime/input.cpp
#include "runtime/input.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/get_unit.h"
#include "runtime/io.h"
#include "runtime/text.h"
#include "tests/support/test_files.h"

namespace {

// Three 10-character items that start as "old": what a statement leaves
// unfilled stays "old".
struct three_texts {
  fixed_text<10> a{"old"}, b{"old"}, c{"old"};
  std::vector<std::string> trimmed() const {
    return {std::string(a.trim()), std::string(b.trim()), std::string(c.trim())};
  }
};

struct text_case {
  std::string input;
  int32_t status;
  std::vector<std::string> expected;
};

TEST(input_test, character_items_from_a_text) {
  const text_case cases[] = {
      {"a b,c", 0, {"a", "b", "c"}},
      {"a\t\tb\t c", 0, {"a", "b", "c"}},  // an empty TAB field gives no value
      {"a , b ,c,d", 0, {"a", "b", "c"}},
      {"3*x", 0, {"x", "x", "x"}},
      {"2*'a b' c", 0, {"a b", "a b", "c"}},
      {"a / b", 0, {"a", "old", "old"}},
      {"a/b c", 0, {"a", "old", "old"}},
      {"'a/b,c' d e", 0, {"a/b,c", "d", "e"}},
      {"'x y'", -1, {"x y", "old", "old"}},
      {"a,,c", 0, {"a", "old", "c"}},
      {"a, \t,c", 0, {"a", "old", "c"}},
      {",b,c", 0, {"old", "b", "c"}},  // a comma before the first value is a null value
      {"2*,c", 0, {"old", "old", "c"}},
      {"x 5*", 0, {"x", "old", "old"}},
      {"*x 0*y 1*z", 0, {"*x", "0*y", "z"}},               // no repeat count without nonzero digits
      {"99999999999*q r s", 0, {"9999999999", "r", "s"}},  // beyond 32 bits: no repeat count
      {"'it''s' \"q\"\"x\" 'a\"b'", 0, {"it's", "q\"x", "a\"b"}},
      {"''", -1, {"", "old", "old"}},
      {"abcdefghijklm x y", 0, {"abcdefghij", "x", "y"}},
      {"ab'c d e", 0, {"ab'c", "d", "e"}},  // a mark inside a value is ordinary
      {"'open x", -1, {"open x", "old", "old"}},
      {"1.5 -2 NA", 0, {"1.5", "-2", "NA"}},  // a number is text for a text item
      {"", -1, {"old", "old", "old"}},
      {"   ", -1, {"old", "old", "old"}},
  };
  for (const text_case& tc : cases) {
    SCOPED_TRACE("input [" + tc.input + "]");
    three_texts t;
    int32_t status = 99;
    list_read_text(tc.input, {t.a.span(), t.b.span(), t.c.span()}, &status);
    EXPECT_EQ(status, tc.status);
    EXPECT_EQ(t.trimmed(), tc.expected);
  }
}

TEST(input_test, integer_item) {
  struct int_case {
    std::string input;
    int32_t status;
    int32_t value;  // -99 when it stays as it was
  };
  const int_case cases[] = {
      {"12        ", 0, 12},
      {"+7", 0, 7},
      {"-0", 0, 0},
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, std::numeric_limits<int32_t>::min()},
      {"2147483648", 1, -99},
      {"-2147483649", 1, -99},
      {"000000000000000000001", 0, 1},
      {"99999999999999999999999", 1, -99},
      {"1.5", 1, -99},
      {"1e3", 1, -99},
      {"abc", 1, -99},
      {"-", 1, -99},
      {"'5'", 1, -99},  // a quoted text is never a number
      {"12a", 1, -99},
      {"3*4", 0, 4},
      {"          ", -1, -99},
      {",", 0, -99},  // a null value
      {"/", 0, -99},
  };
  for (const int_case& tc : cases) {
    SCOPED_TRACE("input [" + tc.input + "]");
    int32_t value = -99;
    int32_t status = 99;
    list_read_text(tc.input, {value}, &status);
    EXPECT_EQ(status, tc.status);
    EXPECT_EQ(value, tc.value);
  }
}

TEST(input_test, real_item) {
  const float one_up = std::nextafter(1.0f, 2.0f);
  struct real_case {
    std::string input;
    int32_t status;
    float value;  // -99 when it stays as it was
  };
  const real_case cases[] = {
      {"-1.2345E-0", 0, -1.2345f},
      {"-1.2345E-05", 0, -1.2345E-05f},
      {".25", 0, 0.25f},
      {"7", 0, 7.0f},
      {"1.", 0, 1.0f},
      {"+2.5", 0, 2.5f},
      {"1.5e3", 0, 1500.0f},
      {"1.5D3", 0, 1500.0f},
      {"-1.5d-3", 0, -1.5e-3f},
      {"0.1", 0, 0.1f},
      {"3.4028235e38", 0, std::numeric_limits<float>::max()},
      // Exactly halfway between 1 and the next real: ties to even. Just above
      // it: up. A conversion through double would land on the halfway value
      // and then round down.
      {"1.000000059604644775390625", 0, 1.0f},
      {"1.00000005960464477539062500001", 0, one_up},
      // Doubles that land exactly halfway between two reals although the
      // decimal does not: rounding the double would go the wrong way.
      {"1.000004231929779", 0, 1.000004231929779f},
      {"1.000005066394806", 0, 1.000005066394806f},
      {"16777217", 0, 16777216.0f},  // exact halves go to the even real
      {"16777219", 0, 16777220.0f},
      {"1e-50", 0, 0.0f},
      {"INF", 0, std::numeric_limits<float>::infinity()},
      {"-Infinity", 0, -std::numeric_limits<float>::infinity()},
      {"1e39", 1, -99.0f},
      {"-3.5e38", 1, -99.0f},
      {"e5", 1, -99.0f},
      {".", 1, -99.0f},
      {"1.5e", 1, -99.0f},
      {"1.5e+", 1, -99.0f},
      {"1.5+3", 1, -99.0f},
      {"1.2.3", 1, -99.0f},
      {"NA", 1, -99.0f},
      {"0x10", 1, -99.0f},
      {"infinit", 1, -99.0f},
      {"--1", 1, -99.0f},
      {"'2.5'", 1, -99.0f},
      {"1,5", 0, 1.0f},  // a decimal comma is a separator
      {"", -1, -99.0f},
  };
  for (const real_case& tc : cases) {
    SCOPED_TRACE("input [" + tc.input + "]");
    float value = -99.0f;
    int32_t status = 99;
    list_read_text(tc.input, {value}, &status);
    EXPECT_EQ(status, tc.status);
    EXPECT_EQ(value, tc.value);
  }

  float x = 5.0f;
  int32_t status = 99;
  list_read_text("-1e-50", {x}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(x == 0.0f && std::signbit(x));
  list_read_text("nAn", {x}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::isnan(x));
}

// A small repeatable source of test cases: next(bound) is in 0..bound-1.
struct xorshift {
  uint64_t state;
  uint64_t operator()(uint64_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % bound;
  }
};

// Reals of every common shape against the library's correctly rounded
// conversion, bit for bit.
TEST(input_test, reals_round_like_the_library) {
  const uint64_t seed = 20240611;
  SCOPED_TRACE("seed " + std::to_string(seed));
  xorshift next{seed};
  for (int k = 0; k < 200000; ++k) {
    std::string text = next(2) ? "-" : "";
    const uint64_t digits = 1 + next(18);
    const uint64_t point = next(digits + 1);
    for (uint64_t d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += char('0' + next(10));
    }
    if (next(3) == 0) text += "e" + std::to_string(int64_t(next(61)) - 40);
    float expected = 0.0f;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), expected);
    if (r.ec != std::errc()) continue;  // beyond the range of reals
    float got = -1.0f;
    ASSERT_EQ(convert_real(text, got), 0) << text;
    ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected)) << text;
  }
}

// A number too large for single precision is a bad number of its own kind
// (2), told apart from text that is no number (1); the limit is where the
// magnitude rounds beyond the largest single.
TEST(input_test, convert_real_tells_numbers_beyond_single_precision) {
  struct row {
    std::string text;
    int32_t code;
  } rows[] = {
      {"1e40", 2},
      {"-3.5e38", 2},
      {"1e39", 2},
      {"3.4028236e38", 2},
      {"1D99999", 2},
      {"123456789012345678901234567890123456789012", 2},
      {"3.40282356e38", 0},
      {"-3.4028235e38", 0},
      {"1e-99999", 0},
      {"1e40x", 1},
      {"NA", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    float x = -99.0f;
    EXPECT_EQ(convert_real(r.text, x), r.code);
    if (r.code != 0) {
      EXPECT_EQ(x, -99.0f);
    }
  }
}

// A value cell whose text is not a plain number (a quoted one) must read as
// exactly one number: its first value alone would turn 2,5 into 2 and 2*7
// into 7.
TEST(input_test, real_cell_is_exactly_one_number) {
  struct row {
    std::string text;
    int32_t code;
    float value;  // when code is 0
  } rows[] = {
      {"2.5", 0, 2.5f}, {"  -1e3  ", 0, -1000.0f},
      {"1*7", 0, 7.0f},  // one copy is one value
      {"7,", 0, 7.0f},   // a comma after the value only separates
      {"2,5", 3, 0},    {"1 5", 3, 0},
      {"1\t5", 3, 0},   {"2*7", 3, 0},
      {"1/2", 3, 0},    {"1/", 3, 0},
      {"1,,", 3, 0},    {"", -1, 0},
      {"   ", -1, 0},   {",", -1, 0},
      {"/5", -1, 0},    {"2*", -1, 0},
      {"x 1", 1, 0},  // the first value decides first
      {"'2'", 1, 0},  // a quoted text is never a number
      {"NA", 1, 0},     {"1e40 1", 2, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("[" + r.text + "]");
    float x = -99.0f;
    EXPECT_EQ(read_real_cell(r.text, x), r.code);
    EXPECT_EQ(x, r.code == 0 ? r.value : -99.0f);
  }
}

TEST(input_test, mixed_items_stop_at_the_bad_number) {
  fixed_text<1> flag;
  int32_t i = -1, j = -1;
  float x = -1.0f;
  int32_t status = 99;
  list_read_text("Yes\t4 x 6", {flag.span(), i, j, x}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(flag.view(), "Y");
  EXPECT_EQ(i, 4);
  EXPECT_EQ(j, -1);
  EXPECT_EQ(x, -1.0f);
}

// The scanner hands out views into the caller's line, copies of a repeated
// value included: no value is copied or allocated.
TEST(input_test, scanner_values_are_views_into_the_line) {
  const std::string line = " a\t'b''c', ,2*d e/f";
  value_scanner s;
  scanner_start(s, line);
  struct expected_value {
    scanned_value::kind k;
    std::string text;
    char mark;
    bool doubled;
  };
  using K = scanned_value::kind;
  const expected_value expected[] = {
      {K::value, "a", 0, false}, {K::value, "b''c", '\'', true}, {K::null, "", 0, false},  {K::value, "d", 0, false},
      {K::value, "d", 0, false}, {K::value, "e", 0, false},      {K::slash, "", 0, false},
  };
  for (const expected_value& e : expected) {
    SCOPED_TRACE("value [" + e.text + "]");
    const scanned_value v = scan_value(s);
    ASSERT_EQ(v.k, e.k);
    EXPECT_EQ(v.text, e.text);
    EXPECT_EQ(v.mark, e.mark);
    EXPECT_EQ(v.doubled, e.doubled);
    if (!v.text.empty()) {
      EXPECT_GE(v.text.data(), line.data());
      EXPECT_LE(v.text.data() + v.text.size(), line.data() + line.size());
    }
    if (v.doubled) {
      std::string scratch;
      EXPECT_EQ(value_text(v, scratch), "b'c");
      fixed_text<2> cut;
      value_copy(v, cut.span());
      EXPECT_EQ(cut.view(), "b'");
    }
  }
}

// Values of every length, so that their ends and stars fall at every place
// of an eight-character step of the scan.
TEST(input_test, scanner_finds_every_value_end) {
  const uint64_t seed = 7;
  SCOPED_TRACE("seed " + std::to_string(seed));
  xorshift next{seed};
  const std::string alphabet = "ab.-*x";
  const std::string separators[] = {" ", "\t", ",", " , ", "\t\t", " \t,"};
  for (int k = 0; k < 2000; ++k) {
    std::vector<std::string> values;
    std::string line = next(2) ? " " : "";
    const uint64_t count = 1 + next(6);
    for (uint64_t v = 0; v < count; ++v) {
      std::string value;
      const uint64_t length = 1 + next(25);
      for (uint64_t c = 0; c < length; ++c) value += alphabet[next(alphabet.size())];
      if (v > 0) line += separators[next(std::size(separators))];
      line += value;
      values.push_back(value);
    }
    SCOPED_TRACE("line [" + line + "]");
    value_scanner s;
    scanner_start(s, line);
    for (const std::string& expected : values) {
      const scanned_value v = scan_value(s);
      ASSERT_EQ(v.k, scanned_value::kind::value);
      EXPECT_EQ(v.text, expected);
      EXPECT_EQ(v.star, expected.find('*') != std::string::npos);
    }
    EXPECT_EQ(scan_value(s).k, scanned_value::kind::end_of_line);
  }
}

TEST(input_test, scanner_goes_on_over_lines) {
  value_scanner s;
  scanner_start(s, "a,");
  EXPECT_EQ(scan_value(s).text, "a");
  EXPECT_EQ(scan_value(s).k, scanned_value::kind::end_of_line);
  scanner_next_line(s, " ,b");
  EXPECT_EQ(scan_value(s).k, scanned_value::kind::null);  // the comma state carries over the line end
  EXPECT_EQ(scan_value(s).text, "b");
  EXPECT_EQ(scan_value(s).k, scanned_value::kind::end_of_line);
}

// The scanner tells the TAB-separated field of each value: TABs among the
// separators count, TABs inside a quoted value do not, and the copies of a
// repeated value stay in the field of their repeat count.
TEST(input_test, scanner_tells_the_field_of_each_value) {
  struct seen {
    std::string text;
    int64_t tabs;
    size_t field_start;
    bool operator==(const seen&) const = default;
  };
  value_scanner s;
  scanner_start(s, "a b\t'x\ty'\t\t,c\t2*5 ,,");
  std::vector<seen> got;
  for (;;) {
    const scanned_value v = scan_value(s);
    if (v.k == scanned_value::kind::end_of_line) break;
    got.push_back({v.k == scanned_value::kind::null ? "(null)" : std::string(v.text), s.tabs, s.field_start});
  }
  const std::vector<seen> expected = {
      {"a", 0, 0}, {"b", 0, 0}, {"x\ty", 1, 4}, {"c", 3, 11}, {"5", 4, 14}, {"5", 4, 14}, {"(null)", 4, 14},
  };
  EXPECT_EQ(got, expected);
  // A new line starts the count again.
  scanner_next_line(s, "d");
  EXPECT_EQ(scan_value(s).text, "d");
  EXPECT_EQ(s.tabs, 0);
  EXPECT_EQ(s.field_start, 0u);
}

TEST(input_test, records_read_as_successive_lines) {
  // Numbers are taken across the records: a record with two numbers gives
  // two, a blank record none.
  const std::vector<std::string_view> records = {"4 5       ", "          ", "6         ", "7         "};
  float x[3] = {-1, -1, -1};
  const read_item items[] = {x[0], x[1], x[2]};
  int32_t status = 99;
  list_read_records(records, items, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(x[0], 4.0f);
  EXPECT_EQ(x[1], 5.0f);
  EXPECT_EQ(x[2], 6.0f);

  float y[3] = {-1, -1, -1};
  const read_item more[] = {y[0], y[1], y[2]};
  list_read_records(std::span(records).subspan(1, 2), more, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(y[0], 6.0f);
  EXPECT_EQ(y[1], -1.0f);
}

struct input_unit_test : testing::Test {
  temp_dir dir;
  int32_t unit = 0;
  void open(std::string_view contents) {
    write_file(dir.file("in.txt"), contents);
    get_unit(unit);
    open_by_path(unit, dir.file("in.txt"));
  }
  void TearDown() override { close_unit(unit); }
};

TEST_F(input_unit_test, statements_read_whole_lines) {
  open("a\nb\tc\td\r\ne f\n\n  \n'q r',9*\n12\n");
  three_texts t;
  int32_t status = 99;
  // The first line ends early: b and c come from the next line, d is passed over.
  list_read(unit, {t.a.span(), t.b.span(), t.c.span()}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(t.trimmed(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(unit_line_number(unit), 2);

  // The next statement begins with the line after; empty and blank lines
  // give no value; the copies of 9* that are not needed are dropped.
  three_texts u;
  list_read(unit, {u.a.span(), u.b.span(), u.c.span()}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(u.trimmed(), (std::vector<std::string>{"e", "f", "q r"}));

  int32_t i = -1;
  list_read(unit, {i}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(i, 12);
  list_read(unit, {i}, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(i, 12);
}

TEST_F(input_unit_test, end_of_file_in_the_middle_of_a_statement) {
  open("1 2");
  int32_t i = -1, j = -1, k = -1;
  int32_t status = 99;
  list_read(unit, {i, j, k}, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(j, 2);
  EXPECT_EQ(k, -1);
}

// Each death test gets its own open file: a child that reads moves the
// read position that it shares with the parent.
TEST_F(input_unit_test, report_of_a_bad_number_names_the_file_the_line_and_the_value) {
  open("1\n2 x\n");
  EXPECT_EXIT(
      {
        int32_t i = 0;
        int32_t j = 0;
        list_read(unit, {i});
        list_read(unit, {i, j});
      },
      testing::ExitedWithCode(2), "'" + dir.file("in.txt") + "', line 2: 'x' is not an integer");
}

TEST_F(input_unit_test, report_of_the_end_names_the_file_and_the_last_line) {
  open("1\n2 x\n");
  EXPECT_EXIT(
      {
        three_texts t;
        list_read(unit, {t.a.span()});
        list_read(unit, {t.a.span(), t.b.span(), t.c.span()});
      },
      testing::ExitedWithCode(2), "'" + dir.file("in.txt") + "' ends after line 2, before all values");
}

TEST(input_test, text_reports_name_the_text_and_the_value) {
  EXPECT_EXIT(
      {
        float x = 0;
        list_read_text("1.5.2 ", {x});
      },
      testing::ExitedWithCode(2), "text '1.5.2 ': '1.5.2' is not a real number");
  EXPECT_EXIT(
      {
        int32_t i = 0;
        list_read_text("   ", {i});
      },
      testing::ExitedWithCode(2), "text '   ' ends before all values");
  EXPECT_EXIT(
      {
        float x = 0;
        list_read_text(" -1e40", {x});
      },
      testing::ExitedWithCode(2), "text ' -1e40': '-1e40' is a number beyond single precision");
  // Control bytes of the input never reach the terminal as they are.
  EXPECT_EXIT(
      {
        float x = 0;
        list_read_text("\x1b[2J\r", {x});
      },
      testing::ExitedWithCode(2), "text '\\\\x1b\\[2J\\\\x0d': '\\\\x1b\\[2J\\\\x0d' is not a real number");
  // A long text is quoted by its start and its length, not echoed whole.
  EXPECT_EXIT(
      {
        float x = 0;
        list_read_text(std::string(10'000'000, '7') + "x", {x});
      },
      testing::ExitedWithCode(2),
      "text '7{64}'\\.\\.\\. \\(the first 64 of 10000001 bytes\\): '7{64}'\\.\\.\\. \\(the first 64 of 10000001 "
      "bytes\\) is not a real number\n");
}

}  // namespace
