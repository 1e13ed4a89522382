// Unit tests for common/read_tma_data_file.cpp
#include "common/read_tma_data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "tests/support/test_files.h"

namespace {

constexpr float UNSET = -999.0f;

// What a job loads: the sizes and mapping that map_tma_data_file finds,
// then the reader's names and values.
struct loaded {
  int32_t columns = 0, rows = 0, factors = 0, datarows = 0, n = 0;
  std::vector<int32_t> MAPPING = std::vector<int32_t>(MAPPING_CAPACITY, 0);
  std::vector<fixed_text<NAME_LENGTH>> HEADER;
  std::vector<float> RAWDATA;
  // Marker j's values over the data rows (from 1).
  std::vector<float> marker(int32_t j) const {
    std::vector<float> v;
    for (int32_t i = 1; i <= datarows; ++i) v.push_back(RAWDATA[size_t(marker_cell(datarows, i, j))]);
    return v;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& h : HEADER) v.emplace_back(h.view());
    return v;
  }
};

struct fatal_case {
  std::string name;
  std::string data;
  std::string mapping;
  std::string message;  // a regular expression; the path stands before it
};

struct read_tma_data_file_test : testing::Test {
  temp_dir dir;
  std::string data_path() const { return dir.file("data.txt"); }

  // `between` runs after the scan and before the load, as the job's other
  // steps do.
  loaded load(std::string_view data, std::string_view mapping, const std::function<void()>& between = {}) {
    write_file(data_path(), data);
    write_file(dir.file("map.txt"), mapping);
    loaded l;
    data_file_scan scanned;
    map_tma_data_file(data_path(), dir.file("map.txt"), l.columns, l.rows, l.factors, l.datarows, l.MAPPING, l.n,
                      &scanned);
    l.HEADER.assign(size_t(l.n), fixed_text<NAME_LENGTH>("keep"));
    l.RAWDATA.assign(size_t(l.datarows) * size_t(l.n), UNSET);
    if (between) between();
    read_tma_data_file(data_path(), l.columns, l.rows, l.factors, l.datarows, l.MAPPING, l.n, l.HEADER, l.RAWDATA,
                       &scanned);
    return l;
  }

  // Each case ends the job with a runtime error report (exit status 2) on
  // the data file.
  void expect_reports(std::span<const fatal_case> cases) {
    for (const fatal_case& tc : cases) {
      SCOPED_TRACE(tc.name);
      EXPECT_EXIT(load(tc.data, tc.mapping), testing::ExitedWithCode(2), "talvenor: '" + data_path() + tc.message);
    }
  }
};

struct load_case {
  std::string name;
  std::string data;
  std::string mapping;
  std::vector<std::string> names;           // 10 characters each
  std::vector<std::vector<float>> markers;  // values of markers 1..n
};

std::string wide_row(const std::string& first, int values, int scale) {
  std::string row = first;
  for (int c = 1; c <= values; ++c) row += "\t" + std::to_string(c * scale);
  return row + "\n";
}

TEST_F(read_tma_data_file_test, tables_that_load) {
  const std::string ID_ABC = "id\ta\tb\tc\nr1\t1\t2\t3\nr2\t4\t5\t6\n";
  const load_case cases[] = {
      {"header, line names, mapping 3 1", ID_ABC, "Y\tY\t3\t1", {"c         ", "a         "}, {{3, 6}, {1, 4}}},
      {"no header line: names untouched",
       "r1\t1\t2\t3\nr2\t4\t5\t6\n",
       "N\tY\t3\t1",
       {"keep      ", "keep      "},
       {{3, 6}, {1, 4}}},
      {"no line-name column",
       "a\tb\n1.5\t-2.5\n.25\t1e3\n",
       "Y\tN\t2\t1",
       {"b         ", "a         "},
       {{-2.5f, 1000}, {1.5f, 0.25f}}},
      {"a column selected twice", ID_ABC, "Y\tY\t2\t2", {"b         ", "b         "}, {{2, 5}, {2, 5}}},
      {"CR LF and no final line feed", "id\ta\tb\r\nr1\t1\t2\r\nr2\t3\t4", "Y\tY\t2", {"b         "}, {{2, 4}}},
      {"extra fields are passed over",
       "id\ta\tb\nr1\t1\t2\tNA\t'x\nr2\t3\t4\t5\n",
       "Y\tY\t1",
       {"a         "},
       {{1, 3}}},
      // Before the last selected column every field is one value; after it
      // a field may read as anything, a repeat count included.
      {"odd cells in unselected columns",
       "id\ta\tb\tc\td\nr1\tNA\t'x y'\t1\tq r\nr2\t-\t\"\"\t4\t2*z\n",
       "Y\tY\t3",
       {"c         "},
       {{1, 4}}},
      {"fields that each read as one value",
       "'TMA id'\t'a, b'\tc\n'TMA 1'\t 1.5 \t2,\nTMA-2\t1*7\t\" 3 \"\t/ends the line\n",
       "Y\tY\t1\t2",
       {"a, b      ", "c         "},
       {{1.5f, 7}, {2, 3}}},
      {"a line name with blanks in quotes", "id\ta\n\"TMA 1\"\t5\n", "Y\tY\t1", {"a         "}, {{5}}},
      {"long names are cut, long values read whole",
       "id\tabcdefghijkl\t'my marker'\nr1\t-1.2345E-05\t1.00000011920928955078125\n",
       "Y\tY\t1\t2",
       {"abcdefghij", "my marker "},
       {{-1.2345E-05f}, {1.00000011920928955078125f}}},
      {"quoted values are numbers too",
       "id\ta\tb\nr1\t'2.5'\t\"3\"\n",
       "Y\tY\t1\t2",
       {"a         ", "b         "},
       {{2.5f}, {3}}},
      // A slash ends a line's values: after the last selected field it
      // ends nothing that is needed, and in quotes it is a character.
      {"slashes in quotes and after the last selected field",
       "'id/no'\t\"CD4/CD8\"\tb\tc\n'TMA1/A4'\t1\t2\t3/4\n",
       "Y\tY\t1\t2",
       {"CD4/CD8   ", "b         "},
       {{1}, {2}}},
      {"lines of 300 value columns",
       wide_row("id", 300, 1) + wide_row("r1", 300, 10) + wide_row("r2", 300, 100),
       "Y\tY\t300\t150",
       {"300       ", "150       "},
       {{3000, 30000}, {1500, 15000}}},
      {"no marker: every line is read", ID_ABC, "Y\tY", {}, {}},
  };
  for (const load_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const loaded l = load(tc.data, tc.mapping);
    EXPECT_EQ(l.names(), tc.names);
    ASSERT_EQ(size_t(l.n), tc.markers.size());
    for (int32_t j = 1; j <= l.n; ++j) {
      SCOPED_TRACE("marker " + std::to_string(j));
      EXPECT_EQ(l.marker(j), tc.markers[size_t(j - 1)]);
    }
    int32_t unit = 0;
    get_unit(unit);
    EXPECT_EQ(unit, 10);  // every file closed
  }
}

TEST_F(read_tma_data_file_test, special_values) {
  const loaded l = load("a\tb\tc\nnan\t-Inf\t1e-50\n", "Y\tN\t1\t2\t3");
  EXPECT_TRUE(std::isnan(l.RAWDATA[0]));
  EXPECT_EQ(l.RAWDATA[1], -INFINITY);
  EXPECT_EQ(l.RAWDATA[2], 0.0f);
}

TEST_F(read_tma_data_file_test, bad_tables_end_the_job_with_a_report) {
  const fatal_case cases[] = {
      {"an empty selected field", "id\ta\tb\tc\nr1\t1\t\t3\nr2\t1\t2\t3\n", "Y\tY\t2",
       "', line 2: 3 of 4 fields found"},
      {"an empty unselected field", "id\ta\tb\tc\nr1\t1\t2\t3\nr2\t\t2\t3\n", "Y\tY\t2",
       "', line 3: 3 of 4 fields found"},
      {"a header line with a trailing TAB", "id\ta\tb\t\nr1\t1\t2\n", "Y\tY\t1", "', line 1: 3 of 4 fields found"},
      {"a header line that starts with a TAB", "\ta\tb\nr1\t1\t2\n", "Y\tY\t1", "', line 1: 2 of 3 fields found"},
      {"NA in a selected column", "id\ta\tb\nr1\t1\t2\nr2\t3\tNA\n", "Y\tY\t1\t2",
       "', line 3: 'NA' in value column 2 \\(marker 2\\) is not a number"},
      {"a line name shifted into a value column", "id\ta\tb\nmy name\t1\t2\n", "Y\tY\t1",
       "', line 2, field 1 \\(the line names\\): 'my name' reads as more than one value, which would put the "
       "values after it under the wrong markers; put the field in quotes \\('TMA 1'\\) or remove its blanks and "
       "commas"},
      {"an empty quoted value", "id\ta\tb\nr1\t''\t2\n", "Y\tY\t2\t1",
       "', line 2: value column 1 \\(marker 2\\) has no value"},
      {"a null value", "id\ta\tb\tc\nr1\t1\t,,\t3\n", "Y\tY\t2",
       "', line 2: value column 2 \\(marker 1\\) has no value"},
      {"a slash before a selected value", "id\ta\tb\tc\nr1\t1\t/\t3\n", "Y\tY\t1\t3",
       "', line 2, field 3 \\(value column 2\\): the slash in '/' ends the line"},
      {"a quoted value that is no number", "id\ta\nr1\t'x 1'\n", "Y\tY\t1", "', line 2: 'x 1' in value column 1"},
      // Values whose own text reads as a null value or a slash hold no number either.
      {"a quoted comma", "id\ta\tb\nr1\t1\t','\n", "Y\tY\t1\t2",
       "', line 2: value column 2 \\(marker 2\\) has no value"},
      {"a quoted slash", "id\ta\nr1\t\"/5\"\n", "Y\tY\t1", "', line 2: value column 1 \\(marker 1\\) has no value"},
      {"a repeat of a repeat of nulls", "id\ta\nr1\t1*2*\n", "Y\tY\t1",
       "', line 2: value column 1 \\(marker 1\\) has no value"},
  };
  expect_reports(cases);
}

// An empty line gives no field: the report says so, and when empty lines
// end the file (an export's leftover), how many of them, to be removed.
TEST_F(read_tma_data_file_test, empty_lines) {
  const std::string AT_THE_END = " \\(every line needs the 2 fields of the first line\\)\n";
  const fatal_case cases[] = {
      {"one after the last data row", "id\ta\nr1\t1\n\n", "Y\tY\t1",
       "', line 3: the line is empty; the file ends with 1 empty line \\(line 3\\), which is no data row: remove "
       "it" +
           AT_THE_END},
      {"three after the last data row, CR LF line ends", "id\ta\r\nr1\t1\r\n\r\n\r\n\r\n", "Y\tY\t1",
       "', line 3: the line is empty; the file ends with 3 empty lines \\(lines 3 to 5\\), which are no data rows: "
       "remove them" +
           AT_THE_END},
      {"a blank line and an empty one, no header line", "r1\t1\n  \n\n", "N\tY\t1",
       "', line 2: the line holds only blanks; the file ends with 2 empty or blank lines \\(lines 2 to 3\\)"},
      {"one between two data rows", "id\ta\nr1\t1\n\nr2\t2\n", "Y\tY\t1",
       "', line 3: the line is empty, but every line needs the 2 fields of the first line; remove the line\n"},
      {"one between, one at the end", "id\ta\nr1\t1\n\nr2\t2\n\n", "Y\tY\t1",
       "', line 3: the line is empty, but every line needs the 2 fields of the first line; remove the line\n"},
  };
  expect_reports(cases);
}

// A field before or at the last selected column that reads as more or fewer
// values than one would put the rest of the line under the wrong markers.
TEST_F(read_tma_data_file_test, fields_that_would_move_values_to_other_markers) {
  const std::string NUMBER_FIX =
      "reads as more than one value, which would put the values after it under the wrong markers; write the number "
      "as one value: no blank in it, a decimal point instead of a comma, no repeat count \\(r\\*\\)";
  const std::string NAME_FIX =
      "reads as more than one value, which would put the values after it under the wrong markers; put the field in "
      "quotes \\('TMA 1'\\) or remove its blanks and commas";
  const std::string EMPTY =
      "the field is empty, which would put the values after it under the wrong markers; give it a value or remove "
      "the TAB too many";
  const std::string ABC = "id\ta\tb\tc\n";
  const fatal_case cases[] = {
      {"a decimal comma", ABC + "r1\t1\t2,5\t7\t8\n", "Y\tY\t1\t2\t3",
       "', line 2, field 3 \\(value column 2 \\(marker 2\\)\\): '2,5' " + NUMBER_FIX},
      {"a blank inside a value", ABC + "r1\t1 5\t7\t8\n", "Y\tY\t3",
       "', line 2, field 2 \\(value column 1\\): '1 5' " + NAME_FIX},
      {"a repeat count", ABC + "r1\t2*5\t7\n", "Y\tY\t1\t2\t3",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): '2\\*5' " + NUMBER_FIX},
      {"a repeat count of nulls", ABC + "r1\t1\t2*\t7\n", "Y\tY\t3",
       "', line 2, field 3 \\(value column 2\\): '2\\*' " + NAME_FIX},
      {"a line name with a blank", ABC + "TMA 1\t1\t2\t3\n", "Y\tY\t1",
       "', line 2, field 1 \\(the line names\\): 'TMA 1' " + NAME_FIX},
      {"a quoted value with text behind it", ABC + "r1\t'1'5\t2\t3\n", "Y\tY\t2",
       "', line 2, field 2 \\(value column 1\\): ''1'5' " + NAME_FIX},
      {"a header name with a blank", "id\tmy a\tb\tc\nr1\t1\t2\t3\n", "Y\tY\t2",
       "', line 1, field 2 \\(value column 1\\): 'my a' " + NAME_FIX},
      {"a selected header name with a comma", "id\ta,1\tb\tc\nr1\t1\t2\t3\n", "Y\tY\t1",
       "', line 1, field 2 \\(value column 1 \\(marker 1\\)\\): 'a,1' " + NAME_FIX},
      {"no header line: the first line is data", "r1\t1\t1 5\n", "N\tY\t2",
       "', line 1, field 3 \\(value column 2 \\(marker 1\\)\\): '1 5' " + NUMBER_FIX},
      {"a decimal comma in the last field", ABC + "r1\t1\t2\t1,5\n", "Y\tY\t1\t3",
       "', line 2, field 4 \\(value column 3 \\(marker 2\\)\\): '1,5' " + NUMBER_FIX},
      {"a decimal comma in the last selected field", ABC + "r1\t1,5\t2\t3\n", "Y\tY\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): '1,5' " + NUMBER_FIX},
      {"a repeat count in the last field", ABC + "r1\t1\t2\t2*3\n", "Y\tY\t3",
       "', line 2, field 4 \\(value column 3 \\(marker 1\\)\\): '2\\*3' " + NUMBER_FIX},
      {"a value behind a quoted name", ABC + "'r,1',x\t1\t2\t3\n", "Y\tY\t1",
       "', line 2, field 1 \\(the line names\\): ''r,1',x' " + NAME_FIX},
      {"an empty field made up by a field too many", ABC + "r1\t\t1\t2\t3\n", "Y\tY\t3",
       "', line 2, field 2 \\(value column 1\\): " + EMPTY},
      {"a lone comma made up by a field too many", ABC + "r1\t1\t , \t2\t3\n", "Y\tY\t3",
       "', line 2, field 3 \\(value column 2\\): " + EMPTY},
      // Control bytes of the file reach the terminal escaped.
      {"control bytes in a field of several values", ABC + "r1\t\x1b[2J 1\r\t2\t3\n", "Y\tY\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): '\\\\x1b\\[2J 1\\\\x0d' " + NUMBER_FIX},
  };
  expect_reports(cases);
}

// A quoted value cell must read as exactly one number, as an unquoted one
// must: its first value alone would change it ("2,5" read as 2).
TEST_F(read_tma_data_file_test, quoted_value_cells_of_several_values) {
  const std::string SEVERAL =
      " reads as more than one value, but a value cell must hold exactly one number; write the number alone: no "
      "blank, slash or repeat count \\(r\\*\\) in it, a decimal point instead of a comma";
  const std::string ABC = "id\ta\tb\tc\n";
  const fatal_case cases[] = {
      {"a decimal comma", ABC + "r1\t1\t\"2,5\"\t3\n", "Y\tY\t1\t2\t3",
       "', line 2, field 3 \\(value column 2 \\(marker 2\\)\\): the quoted value '2,5'" + SEVERAL},
      {"a blank", ABC + "r1\t'1 5'\t2\t3\n", "Y\tY\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): the quoted value '1 5'" + SEVERAL},
      {"a repeat count", ABC + "r1\t1\t2\t\"2*7\"\n", "Y\tY\t3\t1",
       "', line 2, field 4 \\(value column 3 \\(marker 1\\)\\): the quoted value '2\\*7'" + SEVERAL},
      {"a slash", ABC + "r1\t\"1/2\"\t2\t3\n", "Y\tY\t2\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 2\\)\\): the quoted value '1/2'" + SEVERAL},
      {"doubled marks", ABC + "r1\t'1 ''x'''\t2\t3\n", "Y\tY\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): the quoted value '1 'x''" + SEVERAL},
      {"a repeat of a repeat count", ABC + "r1\t1*2*3\t2\t3\n", "Y\tY\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): the value '2\\*3'" + SEVERAL},
  };
  expect_reports(cases);
}

// A slash outside quotes ends a line's values. In a data row's field up to
// the last selected one it would leave values unread (or cut 1/2 to 1): the
// report says so and how to mend the file.
TEST_F(read_tma_data_file_test, slashes_that_end_a_data_row_too_early) {
  const std::string ENDS = " ends the line \\(a slash outside quotes ends a line's values\\), so ";
  const std::string QUOTE = "put the field in quotes \\('TMA1/A4'\\) or remove the slash";
  const std::string ABC = "id\ta\tb\tc\n";
  const fatal_case cases[] = {
      {"a line name", ABC + "TMA1/A4\t1\t2\t3\n", "Y\tY\t1",
       "', line 2, field 1 \\(the line names\\): the slash in 'TMA1/A4'" + ENDS +
           "the rest of the line would not be read; " + QUOTE},
      {"a number and a slash", ABC + "r1\t1/2\t2\t3\n", "Y\tY\t1",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): the slash in '1/2'" + ENDS +
           "the rest of the line would not be read; write the number alone, without a slash"},
      {"a number and a slash in the last field", ABC + "r1\t1\t2\t3 /\n", "Y\tY\t3",
       "', line 2, field 4 \\(value column 3 \\(marker 1\\)\\): the slash in '3 /'" + ENDS +
           "the rest of the line would not be read; write the number alone, without a slash"},
  };
  expect_reports(cases);
}

// In the header line a slash ends the line's values as anywhere: the name
// of its field ends at the slash and the names after it stay blank, while
// the values are those of the same table without the slash. A note on
// standard error (not an ending) names the field and how to keep the names.
TEST_F(read_tma_data_file_test, a_slash_in_the_header_line_cuts_the_names) {
  const std::string ROWS = "r1\t1\t2\t3\nr2\t4\t5\t6\nr3\t9\t7\t8\n";
  const std::string BLANK(NAME_LENGTH, ' ');
  const std::string NOTE =
      " ends the header line (a slash outside quotes ends a line's values): the marker names are cut there and "
      "blank after it; the values are read as usual. To keep the names, put the field in quotes (";
  const struct {
    std::string name, header, mapping;
    std::vector<std::string> names;
    std::string note;  // after "talvenor: '<path>', line 1, "; empty: no note
  } cases[] = {
      {"a selected name",
       "id\tCD4/CD8\tb\tc\n",
       "Y\tY\t1\t3\t2",
       {"CD4       ", BLANK, BLANK},
       "field 2 (value column 1 (marker 1)): the slash in 'CD4/CD8'" + NOTE + "'CD4/CD8')"},
      {"the last selected name",
       "id\ta\tCD4/CD8\tc\n",
       "Y\tY\t1\t2",
       {"a         ", "CD4       "},
       "field 3 (value column 2 (marker 2)): the slash in 'CD4/CD8'" + NOTE + "'CD4/CD8')"},
      {"the last field",
       "id\ta\tb\tCD4/CD8\n",
       "Y\tY\t3",
       {"CD4       "},
       "field 4 (value column 3 (marker 1)): the slash in 'CD4/CD8'" + NOTE + "'CD4/CD8')"},
      {"an unselected name before the selected ones",
       "id\t a/b \tb\tc\n",
       "Y\tY\t2\t3",
       {BLANK, BLANK},
       "field 2 (value column 1): the slash in ' a/b '" + NOTE + "'a/b')"},
      {"a slash that opens a name with an apostrophe",
       "id\ta\t/b's\tc\n",
       "Y\tY\t3\t2\t1",
       {BLANK, BLANK, "a         "},
       "field 3 (value column 2 (marker 2)): the slash in '/b's'" + NOTE + "\"/b's\")"},
      {"after the last selected name", "id\ta\tb\tc/d\n", "Y\tY\t2\t1", {"b         ", "a         "}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const loaded plain = load("id\ta\tb\tc\n" + ROWS, tc.mapping);
    testing::internal::CaptureStderr();
    const loaded l = load(tc.header + ROWS, tc.mapping);
    const std::string note = testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.names(), tc.names);
    EXPECT_EQ(l.RAWDATA, plain.RAWDATA);
    EXPECT_EQ(note, tc.note.empty() ? "" : "talvenor: '" + data_path() + "', line 1, " + tc.note + "\n");
  }
}

// A quote that opens a value and is never closed takes the rest of the line,
// TABs included: the report names that field, not only the count.
TEST_F(read_tma_data_file_test, quotes_never_closed) {
  const std::string ABC = "id\ta\tb\tc\n";
  const std::string FIX = " is never closed, so the rest of the line reads as one value and the line gives ";
  const fatal_case cases[] = {
      {"in the header line", "id\t'a\tb\tc\nr1\t1\t2\t3\n", "Y\tY\t1",
       "', line 1, field 2 \\(value column 1 \\(marker 1\\)\\): the quote ' that opens ''a\\\\x09b\\\\x09c'" + FIX +
           "2 of 4 fields; close the quote, or remove it"},
      {"in a selected value cell", ABC + "r1\t\"1.5\t2\t3\n", "Y\tY\t1\t2",
       "', line 2, field 2 \\(value column 1 \\(marker 1\\)\\): the quote \" that opens '\"1.5\\\\x092\\\\x093'" + FIX +
           "2 of 4 fields; close the quote, or remove it"},
      {"after the last selected field", ABC + "r1\t1\t'x\t3\n", "Y\tY\t1",
       "', line 2, field 3 \\(value column 2\\): the quote ' that opens ''x\\\\x093'" + FIX + "3 of 4 fields"},
      {"a closed quote: the line is short", ABC + "r1\t1\t'2'\n", "Y\tY\t1", "', line 2: 3 of 4 fields found"},
  };
  expect_reports(cases);
}

// A report quotes at most a line's worth of the text it names, and says how
// long the text was: a bad value of 10 MB must not fill standard error.
TEST_F(read_tma_data_file_test, reports_quote_the_start_of_a_long_text) {
  const std::string X(10'000'000, 'x');
  const fatal_case cases[] = {
      {"a value that is no number", "id\ta\nr1\t" + X + "\n", "Y\tY\t1",
       "', line 2: 'x{64}'\\.\\.\\. \\(the first 64 of 10000000 bytes\\) in value column 1 \\(marker 1\\) is not a "
       "number\n"},
      {"a field of several values", "id\ta\nr1 " + X + "\t1\n", "Y\tY\t1",
       "', line 2, field 1 \\(the line names\\): 'r1 x{61}'\\.\\.\\. \\(the first 64 of 10000003 bytes\\) reads as "
       "more than one value"},
  };
  expect_reports(cases);
}

// The file is cut short while the reader is inside it (its first read is
// the signal): what the reader meets then (a short last line, an early end)
// is a consequence of the change, and the change is what is reported.
TEST_F(read_tma_data_file_test, a_file_cut_short_while_it_is_loaded) {
  std::string table = "id\ta\tb\n";
  for (int i = 1; i <= 400'000; ++i) table += "row" + std::to_string(i) + "\t" + std::to_string(i) + ".5\t7\n";
  const std::string path = data_path();
  auto cut_at_first_read = [&] {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);
    // Far beyond the reader's first buffer, and in the middle of a line.
    const off_t cut = off_t(table.size() / 2 + 3);
    std::thread([watch, path, cut] {
      char event[sizeof(inotify_event) + 256];
      if (::read(watch, event, sizeof event) > 0) ::truncate(path.c_str(), cut);
    }).detach();
  };
  EXPECT_EXIT(load(table, "Y\tY\t1\t2", cut_at_first_read), testing::ExitedWithCode(2),
              "talvenor: '" + path + "' changed while it was being read");
}

// The data file is read twice: the sizes of the first reading must not be
// used to load another file, nor other bytes of the same file.
TEST_F(read_tma_data_file_test, a_file_that_changes_between_scan_and_load) {
  const std::string TABLE = "id\ta\nr1\t1\nr2\t2\n";
  const std::string CHANGED =
      "' changed while it was being read \\(another file in its place, or a different size or "
      "modification time than at its first reading\\); run the job again once the file is "
      "complete";
  const std::string CONTENTS_CHANGED =
      "' changed while it was being read \\(its contents are not those of its first reading, although its size "
      "and modification time are\\); run the job again once the file is complete";
  const std::string path = data_path();
  const std::string other = dir.file("other.txt");
  // Rewritten in place (the same inode) with `contents`, its times then set
  // back to those it had before, as cp -p, rsync -t and tar do.
  auto rewrite_keeping_the_time = [&](const std::string& contents) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    write_file(path, contents);
    const struct timespec old_times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), old_times, 0);
  };
  const struct {
    std::string name;
    std::function<void()> change;
    const std::string& message;
  } cases[] = {
      {"rewritten in place, longer", [&] { write_file(path, TABLE + "r3\t3\n"); }, CHANGED},
      {"rewritten in place, same size, later time",
       [&] {
         write_file(path, "id\ta\nr1\t8\nr2\t9\n");
         const struct timespec later[2] = {{0, UTIME_OMIT}, {4000000000, 5}};
         ::utimensat(AT_FDCWD, path.c_str(), later, 0);
       },
       CHANGED},
      {"another file of the same size and time in its place",
       [&] {
         write_file(other, "id\ta\nr1\t8\nr2\t9\n");
         struct stat st {};
         ::stat(path.c_str(), &st);
         const struct timespec same[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, other.c_str(), same, 0);
         std::rename(other.c_str(), path.c_str());
       },
       CHANGED},
      // The stamp is as it was: only the bytes tell. A value changed loads
      // without a fault; a value that is no number, or lines of another
      // shape, would be reported as such.
      {"rewritten in place, same size, old time: another value",
       [&] { rewrite_keeping_the_time("id\ta\nr1\t8\nr2\t2\n"); }, CONTENTS_CHANGED},
      {"rewritten in place, same size, old time: a value that is no number",
       [&] { rewrite_keeping_the_time("id\ta\nr1\tx\nr2\t2\n"); }, CONTENTS_CHANGED},
      {"rewritten in place, same size, old time: lines of another shape",
       [&] { rewrite_keeping_the_time("id\ta\tr1\n1\tr2\t2\n"); }, CONTENTS_CHANGED},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EXIT(load(TABLE, "Y\tY\t1", tc.change), testing::ExitedWithCode(2), "talvenor: '" + path + tc.message);
  }
  // Opened and closed again, or given other permissions and a second link
  // (a new status-change time), but not a byte changed: loaded.
  const std::function<void()> unchanged[] = {
      [&] { write_file(other, read_file(path)); },
      [&] {
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        ASSERT_EQ(::link(path.c_str(), dir.file("link.txt").c_str()), 0);
      },
  };
  for (const auto& touch : unchanged) {
    const loaded l = load(TABLE, "Y\tY\t1", touch);
    EXPECT_EQ(l.marker(1), (std::vector<float>{1, 2}));
  }
}

TEST_F(read_tma_data_file_test, values_beyond_single_precision_and_control_bytes) {
  const fatal_case cases[] = {
      {"1e40", "id\ta\tb\nr1\t1\t1e40\n", "Y\tY\t1\t2",
       "', line 2: '1e40' in value column 2 \\(marker 2\\) is a number beyond single precision \\(largest "
       "magnitude about 3.4e38\\)"},
      {"-1D39 in quotes", "id\ta\nr1\t'-1D39'\n", "Y\tY\t1",
       "', line 2: '-1D39' in value column 1 \\(marker 1\\) is a number beyond single precision"},
      {"an escape sequence", "id\ta\nr1\t\x1b]0;owned\x07\n", "Y\tY\t1",
       "', line 2: '\\\\x1b]0;owned\\\\x07' in value column 1 \\(marker 1\\) is not a number"},
      {"a carriage return inside, a NUL and DEL", std::string("id\ta\nr1\tx\ry\0\x7f\n", 15), "Y\tY\t1",
       "', line 2: 'x\\\\x0dy\\\\x00\\\\x7f' in value column 1 \\(marker 1\\) is not a number"},
      {"a malformed UTF-8 byte and a well-formed character", "id\ta\nr1\t\xff\xc3\xa4\n", "Y\tY\t1",
       "', line 2: '\\\\xff\xc3\xa4' in value column 1 \\(marker 1\\) is not a number"},
  };
  expect_reports(cases);
  // The largest single is still a number.
  const loaded l = load("a\n3.4028235e38\n-3.4028235E38\n", "Y\tN\t1");
  EXPECT_EQ(l.marker(1), (std::vector<float>{3.4028235e38f, -3.4028235e38f}));
}

// A file saved with a UTF-8 byte-order mark: without a header line its
// first value is no number, and the report says why and how to mend it;
// with a header line the mark stays part of the first name, as files that
// load today keep loading with the same names.
TEST_F(read_tma_data_file_test, byte_order_mark) {
  const std::string BOM = "\xEF\xBB\xBF";
  EXPECT_EXIT(load(BOM + "11.3735\t2\n3\t4\n", "N\tN\t1\t2"), testing::ExitedWithCode(2),
              "talvenor: '" + data_path() +
                  "', line 1: '.*11.3735' in value column 1 \\(marker 1\\) is not a number: the file starts with a "
                  "UTF-8 byte-order mark \\(the bytes EF BB BF\\); save it without one");
  // Not on a later line: there the bytes are an ordinary bad value.
  EXPECT_EXIT(load("1\t2\n" + BOM + "3\t4\n", "N\tN\t1\t2"), testing::ExitedWithCode(2),
              "3' in value column 1 \\(marker 1\\) is not a number\n");
  const loaded l = load(BOM + "a\tb\n1\t2\n", "Y\tN\t1\t2");
  EXPECT_EQ(l.names(), (std::vector<std::string>{BOM + "a      ", "b         "}));
  EXPECT_EQ(l.marker(1), (std::vector<float>{1}));
}

TEST_F(read_tma_data_file_test, reports_of_the_reader_alone) {
  write_file(data_path(), "a\tb\n1\t2\n3\t4\n");
  std::vector<int32_t> MAPPING = {2, 0};
  std::vector<fixed_text<NAME_LENGTH>> HEADER(2);
  std::vector<float> RAWDATA(8);
  // A file that ends before the last data row.
  EXPECT_EXIT(read_tma_data_file(data_path(), 2, 5, 2, 4, MAPPING, 1, HEADER, RAWDATA), testing::ExitedWithCode(2),
              "talvenor: '" + data_path() + "' ends after line 3, before data row 3 of 4");
  // A value column outside 1..factors.
  EXPECT_EXIT(read_tma_data_file(data_path(), 2, 3, 2, 2, MAPPING, 2, HEADER, RAWDATA), testing::ExitedWithCode(2),
              "talvenor: marker 2 selects value column 0, but '" + data_path() + "' has the value columns 1..2");
  // The largest 32-bit column number, with a line-name column before the value columns.
  MAPPING = {INT32_MAX};
  EXPECT_EXIT(
      read_tma_data_file(data_path(), 2, 3, 1, 2, MAPPING, 1, HEADER, RAWDATA), testing::ExitedWithCode(2),
      "talvenor: marker 1 selects value column 2147483647, but '" + data_path() + "' has the value columns 1..1");
}

}  // namespace
