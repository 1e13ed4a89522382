// Unit tests for common/map_tma_data_file.cpp
#include "common/map_tma_data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "runtime/checksum.h"
#include "tests/support/test_files.h"

namespace {

// Concatenates n copies of s; an n of 0 or less gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A line of `fields` TAB-separated fields v1, v2, ...
std::string wide_line(int fields) {
  // For example, wide_line(3) gives v1, TAB, v2, TAB, v3; a fields of 1 or less gives just v1.
  std::string line = "v1";
  for (int i = 2; i <= fields; ++i) line += "\tv" + std::to_string(i);
  return line;
}

// The expected counts are the TABs plus one. Blanks, commas and quotes never split, an empty
// record counts 1, and a trailing TAB adds an empty last field.
TEST(map_tma_data_file_test, field_count) {
  const struct {
    std::string record;
    int32_t count;
  } cases[] = {
      {"a\tb\tc", 3},      {"a\tb\tc\t", 4},  // a trailing TAB counts
      {"a\tb\tc\t   ", 4},                    // so it does before trailing blanks
      {"abc", 1},          {"", 1},
      {"    ", 1},         {"\t", 2},
      {"'a\tb'", 2},                               // no quoting
      {"a b, c", 1},       {wide_line(300), 300},  // every TAB of a wide line
  };
  for (const auto& tc : cases) {
    // Only the first 40 characters go into the trace, so the 300-field line does not flood the
    // failure output.
    SCOPED_TRACE("record [" + tc.record.substr(0, 40) + "]");
    // Starts at -1 so that a call which leaves count unwritten fails.
    int32_t count = -1;
    csv_value_count(tc.record, count);
    EXPECT_EQ(count, tc.count);
  }
}

// Rows are all lines, empty and blank ones included. A last line without a line feed still counts,
// but a final line feed adds no line. Columns are the field count of the first line, so the CR LF
// case still counts 3. An empty file gives 0 and 0.
TEST(map_tma_data_file_test, data_file_scan) {
  const struct {
    std::string name;
    std::string contents;
    int32_t rows;
    int32_t columns;
  } cases[] = {
      {"header and three rows", "id\ta\tb\n1\t2\t3\n4\t5\t6\n7\t8\t9\n", 4, 3},
      {"an empty line after them", "id\ta\tb\n1\t2\t3\n4\t5\t6\n7\t8\t9\n\n", 5, 3},
      {"a last line without a line feed", "a\tb\n1\t2", 2, 2},
      {"CR LF line ends", "a\tb\t\r\n1\t2\t3\r\n", 2, 3},
      {"a first line with a trailing TAB and blanks", "a\tb\tc\t  \n", 1, 4},
      {"a first line without a TAB", "abc\n1\t2\n", 2, 1},
      {"blank lines count", "  \n\n \n", 3, 1},
      {"a first line of 300 fields", wide_line(300) + "\n" + wide_line(300) + "\n", 2, 300},
      {"no line at all", "", 0, 0},
  };
  // One temporary directory serves every case; each case overwrites data.txt before scanning it.
  temp_dir dir;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    write_file(dir.file("data.txt"), tc.contents);
    int32_t rows = -1;
    int32_t columns = -1;
    csvmeasurements(dir.file("data.txt"), rows, columns);
    EXPECT_EQ(rows, tc.rows);
    EXPECT_EQ(columns, tc.columns);
  }
  // A single check after all nine scans covers each of them.
  int32_t unit = -1;
  get_unit(unit);
  EXPECT_EQ(unit, 10);  // the scan closed its file
}

// Every output starts at -1 and every MAPPING slot at -7, values the call must overwrite. Any slot
// the call leaves alone therefore shows in the comparisons.
struct mapped {
  int32_t columns = -1, rows = -1, factors = -1, datarows = -1, n = -1;
  std::vector<int32_t> MAPPING = std::vector<int32_t>(MAPPING_CAPACITY, -7);
};

struct mapping_file_test : testing::Test {
  temp_dir dir;
  // Writes both files fresh and runs the mapping in this process. A refusal ends the process, so
  // refusing cases call this only inside a death-test child.
  mapped run(std::string_view data, std::string_view mapping) {
    write_file(dir.file("data.txt"), data);
    write_file(dir.file("map.txt"), mapping);
    mapped m;
    map_tma_data_file(dir.file("data.txt"), dir.file("map.txt"), m.columns, m.rows, m.factors, m.datarows, m.MAPPING,
                      m.n);
    return m;
  }
};

// A table of 8 value fields and 3 lines.
const std::string DATA8 = wide_line(8) + "\n" + repeat("1\t", 7) + "1\n" + repeat("2\t", 7) + "2\n";

// From the expectations: Y in field 1 takes the header line out of the 3 lines, and Y in field 2
// takes the line-name column out of the 8 value fields. n is the TAB-separated field count minus
// 2. The numbers are read from the whole line, not field by field.
TEST_F(mapping_file_test, mapping_line_forms) {
  const struct {
    std::string name;
    std::string mapping;
    int32_t n;
    std::vector<int32_t> numbers;
    int32_t datarows;  // of 3 lines
    int32_t factors;   // of 8 fields
  } cases[] = {
      {"header, no names, 3 and 1", "Y\tN\t3\t1\n", 2, {3, 1}, 2, 8},
      {"yes and no", "yes\tno\t2", 1, {2}, 2, 8},
      {"no header, line names", "n\ty\t7", 1, {7}, 3, 7},
      {"leading zeros and a plus sign", "Y\tN\t07\t+3", 2, {7, 3}, 2, 8},
      {"blanks around the numbers, a trailing blank", "Y\tN\t 2 \t4 ", 2, {2, 4}, 2, 8},
      {"a comma after a number", "Y,\tN,\t5,", 1, {5}, 2, 8},
      {"a repeat count of one", "Y\tN\t1*6", 1, {6}, 2, 8},
      // The TABs fix n; the values come from the whole line, so a field may
      // give several of them, and values beyond the n-th are not read.
      {"a blank inside a field", "Y\tN\t4 5\t6", 2, {4, 5}, 2, 8},
      {"a repeat count and a trailing TAB", "Y\tN\t2*7\t", 2, {7, 7}, 2, 8},
      {"a comma inside a field", "Y\tN\t1,2", 1, {1}, 2, 8},
      {"a comma inside a field, then further fields", "Y\tN\t1,2\t3\t4", 3, {1, 2, 3}, 2, 8},
      {"blanks in place of TABs", "Y\tN\t1 2 3 4 5 6\t7\t8", 3, {1, 2, 3}, 2, 8},
      {"text after the last number", "Y\tN\t1\t8 junk", 2, {1, 8}, 2, 8},
      {"a repeat count of two billion copies", "Y\tN\t2000000000*1\t\t", 3, {1, 1, 1}, 2, 8},
      {"a repeat count that fills the specifications", "2*Y\t\t3", 1, {3}, 2, 7},
      {"two specifications in field 1", "Y N\t1\t2", 1, {1}, 2, 8},
      {"a quoted specification holding separators", "'Y, /'\t\"n o\"\t5", 1, {5}, 2, 8},
      {"quoted specifications", "'Y'\t\"N\"\t8", 1, {8}, 2, 8},
      {"repeated and largest numbers", "Y\tN\t8\t8\t1", 3, {8, 8, 1}, 2, 8},
      {"no marker at all", "Y\tN", 0, {}, 2, 8},
      {"CR LF and later lines", "Y\tN\t3\r\nN\tN\t1\t2\n", 1, {3}, 2, 8},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The same 8-column, 3-line table is used every time, so only the mapping line varies.
    const mapped m = run(DATA8, tc.mapping);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.columns, 8);
    EXPECT_EQ(m.n, tc.n);
    EXPECT_EQ(m.datarows, tc.datarows);
    EXPECT_EQ(m.factors, tc.factors);
    // Slots beyond n must come back as 0, not as the -7 they started with.
    std::vector<int32_t> expected = tc.numbers;
    expected.resize(MAPPING_CAPACITY, 0);
    EXPECT_EQ(m.MAPPING, expected);
  }
}

TEST_F(mapping_file_test, wide_table_and_a_hundred_markers) {
  // Both lines run far beyond 200 characters and are read whole.
  std::string mapping = "Y\tN";
  std::vector<int32_t> expected;
  // Counting down from 300 to 201 gives exactly 100 markers. Each lies within the 300 value
  // columns, since field 2 says N.
  for (int32_t c = 300; c > 200; --c) {
    mapping += "\t" + std::to_string(c);
    expected.push_back(c);
  }
  const mapped m = run(wide_line(300) + "\n" + wide_line(300) + "\n", mapping);
  EXPECT_EQ(m.columns, 300);
  EXPECT_EQ(m.n, 100);
  // This compares whole vectors against 100 numbers, so it holds only while MAPPING_CAPACITY is
  // 100.
  EXPECT_EQ(m.MAPPING, expected);
}

// Standard output texts of the five refusal kinds, each ending in the cancel line; each case below
// picks one of them.
const std::string SET1 = " Error in mapping file\n Programm canceled\n";
const std::string SET2 =
    " Error in mapping file:\n Mapping is supposed to be tab-separated, but no tabs were found\n Programm canceled\n";
const std::string SET3 = " Error in mapping file: Illegal header specification\n Programm canceled\n";
const std::string SET4 = " Error in mapping file: Illegal line names specification\n Programm canceled\n";
const std::string SET5 = " Mapping does not fit the data file\n Programm canceled\n";

// What a cancelled child wrote, read back from the files its descriptors were redirected to.
struct cancelled {
  std::string out;  // standard output
  std::string err;  // standard error
};

struct mapping_refusal_test : mapping_file_test {
  // Runs the job in a child that must be cancelled; its standard output and
  // standard error.
  cancelled refused(const std::string& data, const std::string& mapping) {
    // The child's output goes to files in the fixture's directory, which the parent can read once
    // the child has exited.
    const std::string out = dir.file("stdout.txt");
    const std::string err = dir.file("stderr.txt");
    // The block runs in a death-test child. Descriptors 1 and 2 are replaced by the truncated
    // files before the run, and the child must exit with code 1. The empty pattern accepts any
    // standard error, which is checked from the file instead.
    EXPECT_EXIT(
        {
          ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
          ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
          run(data, mapping);
        },
        testing::ExitedWithCode(1), "");
    // Read in the parent. Each child truncates both files, so nothing carries over from an earlier
    // case.
    return {read_file(out), read_file(err)};
  }
};

// Each check of the mapping line in its order: standard output holds
// exactly the message set and the cancel line; standard error says what
// failed ({map} and {data} stand for the quoted paths; a case may give only
// the start of the explanation).
TEST_F(mapping_refusal_test, message_sets_and_explanations) {
  // Explanation fragments shared by several cases. NOT_A_NUMBER follows the quoted value, and
  // QUOTED and CR add their hints after it.
  const std::string TRAILING_TAB =
      "a TAB at the end of the line counts as one more field; remove the TABs after the last number";
  const std::string NOT_A_NUMBER = ", which is not a whole number in the 32-bit range";
  const std::string QUOTED = NOT_A_NUMBER + " (a quoted value is a text: write the number without quotes)";
  const std::string CR = NOT_A_NUMBER +
                         "; the file has carriage returns as line ends: save it with line feeds or CR LF as line "
                         "ends (for example: tr '\\r' '\\n' < old.tsv > new.tsv)";
  // A line feed ends the line: a carriage return as its last byte is a stray
  // one; one with more after it may be a stray one or the line end of a file
  // whose lines end in carriage returns and that ends in a line feed.
  const auto CR_LAST = [&](int byte) {
    // The byte is counted from 1 within the line. In Y, TAB, N, TAB, 1, TAB, 2, CR, CR, LF, the 2
    // is byte 7 and the CR read with it is byte 8; the last CR belongs to the CR LF line end.
    return NOT_A_NUMBER + "; the line holds a carriage return (\\x0d) at byte " + std::to_string(byte) +
           ", which ends no line there (a line feed ends the line): remove it (for example: tr -d '\\r' < old.tsv > "
           "new.tsv)";
  };
  // Counted the same way, in Y, TAB, N, TAB, 1, CR, TAB, 2, LF the CR after the 1 is byte 6. With
  // more of the line after it, the hint offers both conversions.
  const auto CR_INSIDE = [&](int byte) {
    return NOT_A_NUMBER + "; the line holds a carriage return (\\x0d) at byte " + std::to_string(byte) +
           ", and a line feed ends the line: if the file's lines end in carriage returns, convert them to line feeds "
           "(for example: tr '\\r' '\\n' < old.tsv > new.tsv); otherwise remove the stray carriage return (for "
           "example: tr -d '\\r' < old.tsv > new.tsv)";
  };
  // Appended only where a case gives the full explanation for a 0 or a slash; the shorter cases
  // check just the start.
  const std::string LEFT_0 =
      " (value columns count from 1; a null value or a slash in the mapping line also leaves a marker's number 0)";
  const struct {
    std::string name;
    std::string data;
    std::string mapping;
    std::string stdout_text;
    std::string explanation;
  } cases[] = {
      // 1: no line, more than 100 markers, or the reading fails.
      {"an empty mapping file", DATA8, "", SET1,
       "{map} is empty; its first line must hold the mapping: Y or N, Y or N, then the value-column numbers, "
       "TAB-separated"},
      {"one TAB more than numbers", DATA8, "Y\tN\t1\t2\t", SET1,
       "{map}: the mapping line has 5 TAB-separated fields, so 3 markers, and needs 5 values (Y or N, Y or N, then 3 "
       "numbers), but gives only 4: " +
           TRAILING_TAB},
      {"two TABs more than numbers", DATA8, "Y\tN\t1\t \t ", SET1,
       "{map}: the mapping line has 5 TAB-separated fields, so 3 markers, and needs 5 values (Y or N, Y or N, then 3 "
       "numbers), but gives only 3: " +
           TRAILING_TAB},
      {"an empty field", DATA8, "Y\tN\t1\t\t3", SET1,
       "{map}: the mapping line has 5 TAB-separated fields, so 3 markers, and needs 5 values (Y or N, Y or N, then 3 "
       "numbers), but gives only 4: an empty field between two TABs gives no value"},
      {"an empty line names specification", DATA8, "Y\t\t1", SET1,
       "{map}: the mapping line has 3 TAB-separated fields, so 1 marker, and needs 3 values (Y or N, Y or N, then 1 "
       "number), but gives only 2: an empty field between two TABs gives no value"},
      {"a number that is not one", DATA8, "Y\tN\t1\tx", SET1,
       "{map}, field 4: the number of marker 2 reads as 'x'" + NOT_A_NUMBER},
      {"a decimal number", DATA8, "Y\tN\t1.5", SET1,
       "{map}, field 3: the number of marker 1 reads as '1.5'" + NOT_A_NUMBER},
      {"a number beyond 32 bits", DATA8, "Y\tN\t4294967297", SET1,
       "{map}, field 3: the number of marker 1 reads as '4294967297'" + NOT_A_NUMBER},
      {"a bad number after a blank inside a field", DATA8, "Y\tN\t1 x\t3", SET1,
       "{map}, field 3: the number of marker 2 reads as 'x'" + NOT_A_NUMBER},
      {"a bad number from a repeat count", DATA8, "Y\tN\t1\t2*x\t", SET1,
       "{map}, field 4: the number of marker 2 reads as 'x'" + NOT_A_NUMBER},
      {"a quoted number", DATA8, "Y\tN\t'1'", SET1, "{map}, field 3: the number of marker 1 reads as ''1''" + QUOTED},
      {"a quoted number of two values", DATA8, "Y\tN\t'1 2'", SET1,
       "{map}, field 3: the number of marker 1 reads as ''1 2''" + QUOTED},
      {"a quoted word", DATA8, "Y\tN\t\"x\"", SET1, "{map}, field 3: the number of marker 1 reads as '\"x\"'" + QUOTED},
      {"carriage returns as line ends", DATA8, "Y\tN\t1\t2\rN\tN\t3\r", SET1,
       "{map}, field 4: the number of marker 2 reads as '2\\x0dN'" + CR},
      {"one line ending in a carriage return", DATA8, "Y\tN\t1\t2\r", SET1,
       "{map}, field 4: the number of marker 2 reads as '2\\x0d'" + CR},
      {"a carriage return inside a line ending in a line feed", DATA8, "Y\tN\t1\r\t2\n", SET1,
       "{map}, field 3: the number of marker 1 reads as '1\\x0d'" + CR_INSIDE(6)},
      {"a carriage return before a CR LF line end", DATA8, "Y\tN\t1\t2\r\r\n", SET1,
       "{map}, field 4: the number of marker 2 reads as '2\\x0d'" + CR_LAST(8)},
      {"carriage returns as line ends, a line feed at the end", DATA8, "Y\tN\t1\t14\rsecond line\n", SET1,
       "{map}, field 4: the number of marker 2 reads as '14\\x0dsecond'" + CR_INSIDE(9)},
      {"a carriage return inside the first of two lines", DATA8, "Y\tN\t1\r2\t3\nN\tN\t1", SET1,
       "{map}, field 3: the number of marker 1 reads as '1\\x0d2'" + CR_INSIDE(6)},
      {"101 markers", DATA8, "Y\tN" + repeat("\t1", 101), SET1,
       "{map}: the mapping line has 103 TAB-separated fields, so 101 markers, but at most 100 are possible"},
      {"101 markers from a repeat count", DATA8, "Y\tN\t101*1" + repeat("\t", 100), SET1,
       "{map}: the mapping line has 103 TAB-separated fields, so 101 markers"},
      // 2: fewer than 2 fields.
      {"blank first line", DATA8, "   \nY\tN\t1\n", SET2,
       "the first line of {map} is empty or blank; the mapping must be the file's first line"},
      {"empty first line", DATA8, "\nY\tN\t1\n", SET2, "the first line of {map} is empty or blank"},
      {"blanks instead of TABs", DATA8, "Y N 1 2", SET2,
       "the first line of {map} holds no TAB: write Y or N, Y or N, then the value-column numbers, with a TAB "
       "between them"},
      // 3 and 4: the specifications; 3 wins over 4.
      {"header specification X", DATA8, "X\t1\t1", SET3,
       "{map}: the header specification (the first character of the mapping line's first value) is 'X'; write Y "
       "or N"},
      {"header specification X and a slash", DATA8, "X/\tN\t1", SET3,
       "{map}: the header specification (the first character of the mapping line's first value) is 'X'"},
      {"no header specification", DATA8, ",N\t1", SET3,
       "{map}: the header specification (the first character of the mapping line's first value) is missing or "
       "blank; write Y or N"},
      {"a byte-order mark", DATA8, "\xEF\xBB\xBFY\tN\t1\n", SET3,
       "{map} starts with a UTF-8 byte-order mark (the bytes EF BB BF); save it without one"},
      {"line names specification 1", DATA8, "Y\t1\t1", SET4,
       "{map}: the line names specification (the first character of the mapping line's second value) is '1'; "
       "write Y or N"},
      {"a slash after the header specification", DATA8, "Y/\tN\t1", SET4,
       "{map}: the line names specification (the first character of the mapping line's second value) is missing "
       "or blank"},
      // 5: the mapping does not fit.
      {"a number above factors", DATA8, "Y\tN\t1\t9", SET5,
       "{map}: marker 2 has value column 9, but {data} has 8 value columns"},
      {"a number above factors with line names", DATA8, "Y\tY\t8", SET5,
       "{map}: marker 1 has value column 8, but {data} has 7 value columns"},
      {"more markers than factors", "a\tb\n1\t2\n", "Y\tN\t1\t1\t1", SET5,
       "{map} selects 3 markers, but {data} has 2 value columns"},
      {"more markers than factors with line names", "a\tb\n1\t2\n", "Y\tY\t1\t1", SET5,
       "{map} selects 2 markers, but {data} has 1 value column (the line-name column is not one of them)"},
      {"number 0", DATA8, "Y\tN\t2\t0", SET5,
       "{map}: marker 2 has value column 0, but {data} has 8 value columns" + LEFT_0},
      {"a negative number", DATA8, "Y\tN\t-1", SET5,
       "{map}: marker 1 has value column -1, but {data} has 8 value columns"},
      {"a null value", DATA8, "Y\tN\t1,,\t3", SET5, "{map}: marker 2 has value column 0"},
      {"null values of a repeat count", DATA8, "Y\tN\t2*\t5", SET5, "{map}: marker 1 has value column 0"},
      {"a slash alone", DATA8, "Y\tN\t1\t/\t3", SET5, "{map}: marker 2 has value column 0"},
      {"a slash after a number", DATA8, "Y\tN\t1/\t3", SET5,
       "{map}: marker 2 has value column 0, but {data} has 8 value columns" + LEFT_0},
      // A data file without data rows does not overtake the mapping's checks.
      {"an empty data file", "", "N\tN\t1", SET5,
       "{map} selects 1 marker, but {data} is empty and has no value columns"},
      {"a header line alone, three numbers over two value columns", "a\tb\n", "Y\tN\t1\t2\t1", SET5,
       "{map} selects 3 markers, but {data} has 2 value columns"},
      {"an empty data file, a bad header specification", "", "X\tN\t1", SET3, "{map}: the header specification"},
  };
  // Each case runs in its own child. Standard output must match its set exactly; standard error is
  // checked only in its start.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const cancelled c = refused(tc.data, tc.mapping);
    EXPECT_EQ(c.out, tc.stdout_text);
    // Every message starts with the program name, followed by the explanation with its
    // placeholders filled in.
    std::string expected = "talvenor: " + tc.explanation;
    // Each {map} and {data} becomes the quoted path. The search restarts from the front after each
    // replacement, so every occurrence is filled.
    for (const auto& [key, path] : {std::pair{"{map}", dir.file("map.txt")}, std::pair{"{data}", dir.file("data.txt")}})
      for (size_t at = expected.find(key); at != std::string::npos; at = expected.find(key))
        expected.replace(at, std::string_view(key).size(), "'" + path + "'");
    // Only the expected length of standard error is compared, since some cases give just the start
    // of the explanation.
    EXPECT_EQ(c.err.substr(0, expected.size()), expected);
    // Standard error must hold exactly one line: a single line feed, which is its last byte.
    EXPECT_TRUE(c.err.ends_with("\n") && c.err.find('\n') == c.err.size() - 1) << c.err;
  }
}

// The values of the mapping line are read from the whole line, so a field
// may give several or none and the numbers fall out of step with the
// fields. The reading stays as it is; standard error gets one note that
// names the fields, says what was not read and which value columns the
// markers got; with a marker outside the value columns, the refusal's
// explanation says it (still one line).
TEST_F(mapping_refusal_test, fields_that_do_not_give_one_value_each) {
  // Pieces of the note. OUT_OF_STEP opens it, WHOLE_LINE sits between what the fields gave and the
  // markers' value columns, and ONE_PER_FIELD closes it.
  const std::string OUT_OF_STEP = "the mapping line's fields do not give one value each: ";
  const std::string WHOLE_LINE = ". The values are read from the whole line, not field by field, so ";
  const std::string ONE_PER_FIELD = ". Write one number per field, with a TAB between the fields";
  const struct {
    std::string name;
    std::string mapping;
    std::vector<int32_t> numbers;  // as read; empty for a refused mapping
    std::string note;              // after OUT_OF_STEP; empty: no note
  } cases[] = {
      {"a blank in place of a TAB",
       "Y\tN\t5 6\t7\t1\t2\t3\t4\t8",
       {5, 6, 7, 1, 2, 3, 4},
       "field 3 ('5 6') gives 2 values; field 9 ('8') is not read" + WHOLE_LINE +
           "markers 1 to 7 have the value columns 5, 6, 7, 1, 2, 3 and 4"},
      {"a comma inside a field, a trailing TAB",
       "Y\tN\t1,2\t3\t",
       {1, 2, 3},
       "field 3 ('1,2') gives 2 values; field 5 ('') gives no value" + WHOLE_LINE +
           "markers 1 to 3 have the value columns 1, 2 and 3"},
      {"a repeat count",
       "Y\tN\t3*5\t7\t1",
       {5, 5, 5},
       "field 3 ('3*5') gives 3 values; fields 4 to 5 are not read" + WHOLE_LINE +
           "markers 1 to 3 have the value columns 5, 5 and 5"},
      {"a repeat count of billions over empty fields",
       "Y\tN\t2000000000*1\t\t",
       {1, 1, 1},
       "field 3 ('2000000000*1') gives 3 values and holds 1999999997 more values that are not read; fields 4 to 5 "
       "give no value" +
           WHOLE_LINE + "markers 1 to 3 have the value columns 1, 1 and 1"},
      {"a blank in the last field",
       "Y\tN\t1\t8 2",
       {1, 8},
       "field 4 ('8 2') holds 1 more value that is not read" + WHOLE_LINE +
           "markers 1 and 2 have the value columns 1 and 8"},
      {"two flags in field 1",
       "Y N\t1\t2",
       {1},
       "field 1 ('Y N') gives 2 values; field 3 ('2') is not read" + WHOLE_LINE + "marker 1 has value column 1"},
      {"a null value after a number",
       "Y\tN\t1,,\t3",
       {},
       "field 3 ('1,,') gives 2 values (one of them a null value); field 4 ('3') is not read" + WHOLE_LINE +
           "markers 1 and 2 have the value columns 1 and 0"},
      {"a null value alone in a field",
       "Y\tN\t1\t,,\t3",
       {},
       "field 4 (',,') gives a null value, no number" + WHOLE_LINE +
           "markers 1 to 3 have the value columns 1, 0 and 3"},
      {"one value in each field", "Y,\tN,\t 2 \t4 ", {2, 4}, ""},
  };
  // Example: Y, TAB, N, TAB, 3*5, TAB, 7, TAB, 1 has 5 fields, so 3 markers. The repeat count
  // alone gives 5, 5 and 5, fields 4 and 5 stay unread, and the note reports both.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string file = "'" + dir.file("map.txt") + "'";
    // An empty note stands for none, and then standard error must stay empty.
    const std::string note = tc.note.empty() ? "" : OUT_OF_STEP + tc.note + ONE_PER_FIELD;
    // A null value leaves a marker at 0, so the mapping is refused as not fitting. The note then
    // closes the one-line explanation after a semicolon.
    if (tc.numbers.empty()) {
      const cancelled c = refused(DATA8, tc.mapping);
      EXPECT_EQ(c.out, SET5);
      EXPECT_TRUE(c.err.ends_with("; " + note + "\n")) << c.err;
      EXPECT_EQ(c.err.find('\n'), c.err.size() - 1);
      continue;
    }
    // Accepted mappings run in this process with standard error captured. The note is checked
    // whole, prefixed by the program name and the quoted mapping path.
    testing::internal::CaptureStderr();
    const mapped m = run(DATA8, tc.mapping);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, note.empty() ? "" : "talvenor: " + file + ": " + note + "\n");
    std::vector<int32_t> expected = tc.numbers;
    // n counts the markers given by the fields; in these cases that equals the count of numbers
    // read.
    EXPECT_EQ(m.n, int32_t(expected.size()));
    expected.resize(MAPPING_CAPACITY, 0);
    EXPECT_EQ(m.MAPPING, expected);
  }
}

// A data file that gives the job no data row is refused with a report that
// names it, once the mapping's own checks have passed (the fit included):
// the job would otherwise run on nothing and look like a success.
TEST_F(mapping_file_test, data_files_without_data_rows) {
  // A regular expression, since EXPECT_EXIT matches it against standard error. The parentheses and
  // backslashes are escaped so that they match themselves.
  const std::string CR =
      "' has carriage returns alone as line ends, so the whole file reads as one line; convert its line ends to "
      "line feeds \\(for example: tr '\\\\r' '\\\\n' < old.tsv > new.tsv\\)";
  const struct {
    std::string name;
    std::string data;
    std::string mapping;
    std::string message;
  } cases[] = {
      {"an empty file", "", "Y\tN", "' is empty; the job needs a data file with at least one data row"},
      {"an empty file, no header line", "", "N\tN", "' is empty"},
      {"a header line alone", "a\tb\n", "Y\tN\t1\t2",
       "' has no data rows: its only line is the header line \\(the mapping file says line 1 is a header line\\); "
       "the job needs at least one data row"},
      {"a header line alone without a line feed", "a\tb", "Y\tN", "' has no data rows"},
      {"carriage returns as line ends", "a\tb\r1\t2\r3\t4\r", "Y\tN\t1", CR},
      {"carriage returns as line ends, no header line", "1\t2\r3\t4\r5\t6", "N\tN\t1\t2", CR},
      {"carriage returns and a last line feed", "a\tb\r1\t2\r\n", "Y\tN\t1", CR},
  };
  // A missing data row ends the run with code 2. The message starts with the program name and the
  // quoted data path, and tc.message continues it.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EXIT(run(tc.data, tc.mapping), testing::ExitedWithCode(2),
                "talvenor: '" + dir.file("data.txt") + tc.message);
  }
  // A bad mapping is still told first; one data row is enough.
  EXPECT_EXIT(run("", "X\tN\t1"), testing::ExitedWithCode(1), "");
  // One header line and one data row give datarows 1, and the run returns.
  const mapped m = run("a\tb\n1\t2\n", "Y\tN\t2");
  EXPECT_EQ(m.datarows, 1);
}

// The scan hands out the stamp of the file it read and the bytes it read
// (all of them), for the load to compare.
TEST_F(mapping_file_test, scan_stamp_is_the_files) {
  // Only this case passes the optional data_file_scan pointer as the last argument.
  write_file(dir.file("data.txt"), DATA8);
  write_file(dir.file("map.txt"), "Y\tN\t1");
  mapped m;
  data_file_scan scanned;
  map_tma_data_file(dir.file("data.txt"), dir.file("map.txt"), m.columns, m.rows, m.factors, m.datarows, m.MAPPING, m.n,
                    &scanned);
  // The stamp must equal what stat reports for the same path: inode, device, size, and
  // modification time down to nanoseconds.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("data.txt").c_str(), &st), 0);
  EXPECT_EQ(scanned.stamp.inode, uint64_t(st.st_ino));
  EXPECT_EQ(scanned.stamp.device, uint64_t(st.st_dev));
  EXPECT_EQ(scanned.stamp.size, int64_t(DATA8.size()));
  EXPECT_EQ(scanned.stamp.mtime_seconds, int64_t(st.st_mtim.tv_sec));
  EXPECT_EQ(scanned.stamp.mtime_nanoseconds, int64_t(st.st_mtim.tv_nsec));
  // One checksum is taken over all of DATA8, and content pairs the byte count with it. A scan that
  // stopped early would differ in both.
  content_checksum whole;
  checksum_add(whole, DATA8);
  EXPECT_EQ(scanned.content, (content_read{int64_t(DATA8.size()), checksum_value(whole)}));
}

// The data file read to its end, then its path changed: what the path names
// must still be the file read (its device, inode and size), or the job ends
// as for any other change. A change that leaves the path leading to the same
// file passes.
TEST_F(mapping_file_test, data_path_that_no_longer_leads_to_the_file_read) {
  // The job opens the data through linked.txt, a symbolic link to data.txt. A change can therefore
  // replace the file, the link's target, or the path itself.
  const std::string path = dir.file("data.txt");
  const std::string other = dir.file("other.txt");
  const std::string linked = dir.file("linked.txt");
  // Regex prefix of the report; the path it names is the one the unit was opened by.
  const std::string CHANGED = "talvenor: '" + linked + "' changed while it was being read \\(its path now leads to ";
  const struct {
    std::string name;
    std::function<void()> change;
    std::string message;  // after CHANGED; empty: the check passes
  } cases[] = {
      {"a copy with one byte changed renamed over it",
       [&] {
         // The copy has the same size as the file read, with one byte different. Size therefore
         // matches, and only the file's identity differs.
         write_file(other, "id\ta\nr1\t8\n");
         std::rename(other.c_str(), path.c_str());
       },
       "another file than the one read\\); run the job again once the file is complete"},
      {"the link retargeted to a copy",
       [&] {
         // An identical copy behind a retargeted link: content and size match, yet the path leads
         // to another file.
         write_file(other, read_file(path));
         std::remove(linked.c_str());
         ASSERT_EQ(::symlink(other.c_str(), linked.c_str()), 0);
       },
       "another file than the one read\\)"},
      {"removed", [&] { std::remove(path.c_str()); }, "no file: No such file or directory\\)"},
      {"a second link to it", [&] { ::link(path.c_str(), other.c_str()); }, ""},
      {"renamed away and back",
       [&] {
         // Renaming away and back leaves the same inode at the path, so the check passes.
         std::rename(path.c_str(), other.c_str());
         std::rename(other.c_str(), path.c_str());
       },
       ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from scratch. The previous change's leftovers are removed, data.txt is
    // written again, and the link is made anew.
    std::remove(other.c_str());
    std::remove(linked.c_str());
    write_file(path, "id\ta\nr1\t1\n");
    ASSERT_EQ(::symlink(path.c_str(), linked.c_str()), 0);
    // A unit is taken, opened by the link's path, and read to its end before the stamp is taken.
    int32_t unit = 0;
    get_unit(unit);
    open_by_path(unit, linked);
    std::string_view line;
    while (next_line(unit, line)) {
    }
    // The stamp of the file as read, taken before the change is made.
    const file_stamp read = unit_file_stamp(unit);
    tc.change();
    // An empty message means the check must return normally; otherwise it must end the process
    // with code 2.
    if (tc.message.empty()) {
      check_data_file_unchanged(unit, read);
    } else {
      EXPECT_EXIT(check_data_file_unchanged(unit, read), testing::ExitedWithCode(2), CHANGED + tc.message);
    }
    // The unit is closed after every case, whether the check passed here or refused in a child.
    close_unit(unit);
  }
}

}  // namespace
