// Unit tests for common/readfile.cpp
#include "common/readfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/get_unit.h"
#include "tests/support/test_files.h"

namespace {

// Every cell starts at UNSET before a read, so a cell that readfile leaves unwritten shows up as a
// mismatch against the expected table.
constexpr float UNSET = -999.0f;

// Each test gets its own temp directory; read() writes the contents to one file and sizes HEADER
// and TABLE from the counts before calling readfile.
struct readfile_test : testing::Test {
  temp_dir dir;
  std::vector<fixed_text<NAME_LENGTH>> HEADER;
  std::vector<float> TABLE;
  void read(std::string_view contents, int32_t datarows, int32_t columns) {
    write_file(dir.file("table.txt"), contents);
    // Every name starts as "keep", so a header entry that readfile does not fill stays visible in
    // names().
    HEADER.assign(size_t(columns), fixed_text<NAME_LENGTH>("keep"));
    // For example, 3 data rows and 2 columns give 6 cells.
    TABLE.assign(size_t(datarows) * size_t(columns), UNSET);
    readfile(dir.file("table.txt"), datarows, columns, HEADER, TABLE);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& h : HEADER) v.emplace_back(h.trim());
    return v;
  }
};

TEST_F(readfile_test, tables) {
  const struct {
    std::string name;
    std::string contents;
    int32_t datarows;
    int32_t columns;
    std::vector<std::string> names;
    std::vector<float> table;  // column by column
  } cases[] = {
      {"only the header line", "x\ty\tz\n", 0, 3, {"x", "y", "z"}, {}},
      {"one row", "x\ty\tz\n1\t2\t3\n", 1, 3, {"x", "y", "z"}, {1, 2, 3}},
      {"column by column", "x\ty\n1\t2\n3\t4\n5\t6\n", 3, 2, {"x", "y"}, {1, 3, 5, 2, 4, 6}},
      {"long names cut, more fields passed over",
       "abcdefghijklmn\tb\tc\n1.5\t-2\t9\n",
       1,
       2,
       {"abcdefghij", "b"},
       {1.5f, -2}},
      // The quoted field gives two numbers; the third field's is left over.
      {"numbers taken across tokens", "x\ty\tz\n'4 5'\t6\t7\n", 1, 3, {"x", "y", "z"}, {4, 5, 6}},
      // A short line takes the rest of its tokens from the next line.
      {"a short line", "x\ty\tz\n1\t2\n3\t9\n", 1, 3, {"x", "y", "z"}, {1, 2, 3}},
      {"CR LF", "x\ty\r\n1\t2\r\n", 1, 2, {"x", "y"}, {1, 2}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    read(tc.contents, tc.datarows, tc.columns);
    EXPECT_EQ(names(), tc.names);
    EXPECT_EQ(TABLE, tc.table);
    // Every case, whatever its contents, expects get_unit to hand back 10 once readfile has
    // returned.
    int32_t unit = 0;
    get_unit(unit);
    EXPECT_EQ(unit, 10);
  }
}

TEST_F(readfile_test, reports) {
  const std::string path = dir.file("table.txt");
  EXPECT_EXIT(read("x\ty\n1\tNA\n", 1, 2), testing::ExitedWithCode(2),
              "talvenor: '" + path + "', line 2: 'NA' in data row 1 is not a number");
  // Two data rows are asked for but the file holds one, so the end of the file comes first.
  EXPECT_EXIT(read("x\ty\n1\t2\n", 2, 2), testing::ExitedWithCode(2), "talvenor: '" + path + "' ends after line 2");
  // The quoted empty field yields no number, so row 1 is one number short.
  EXPECT_EXIT(read("x\ty\n1\t''\n", 1, 2), testing::ExitedWithCode(2),
              "talvenor: '" + path + "', line 2: fewer than 2 numbers in data row 1");
  // -1e40 parses as a number but lies outside the float range.
  EXPECT_EXIT(read("x\ty\n1\t-1e40\n", 1, 2), testing::ExitedWithCode(2),
              "talvenor: '" + path + "', line 2: '-1e40' in data row 1 is a number beyond single precision");
  // The expected text is a regular expression: the raw escape byte must be reported written out as
  // a backslash and x1b, and the bracket is escaped so it matches literally.
  EXPECT_EXIT(read("x\ty\n1\t\x1b[2J\n", 1, 2), testing::ExitedWithCode(2),
              "talvenor: '" + path + "', line 2: '\\\\x1b\\[2J' in data row 1 is not a number");
}

}  // namespace
