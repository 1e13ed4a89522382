// Unit tests for common/map_tma_data_file.cpp
#include "common/map_tma_data_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "tests/support/test_files.h"

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A line of `fields` TAB-separated fields v1, v2, ...
std::string wide_line(int fields) {
  std::string line = "v1";
  for (int i = 2; i <= fields; ++i) line += "\tv" + std::to_string(i);
  return line;
}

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
    SCOPED_TRACE("record [" + tc.record.substr(0, 40) + "]");
    int32_t count = -1;
    csv_value_count(tc.record, count);
    EXPECT_EQ(count, tc.count);
  }
}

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
  int32_t unit = -1;
  get_unit(unit);
  EXPECT_EQ(unit, 10);  // the scan closed its file
}

struct mapped {
  int32_t columns = -1, rows = -1, factors = -1, datarows = -1, n = -1;
  std::vector<int32_t> MAPPING = std::vector<int32_t>(MAPPING_CAPACITY, -7);
};

struct mapping_file_test : testing::Test {
  temp_dir dir;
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
      {"quoted numbers", "Y\tN\t'1'\t\" 8 \"", 2, {1, 8}, 2, 8},
      {"quoted specifications", "'Y'\t\"N\"\t8", 1, {8}, 2, 8},
      {"repeated and largest numbers", "Y\tN\t8\t8\t1", 3, {8, 8, 1}, 2, 8},
      {"no marker at all", "Y\tN", 0, {}, 2, 8},
      {"CR LF and later lines", "Y\tN\t3\r\nN\tN\t1\t2\n", 1, {3}, 2, 8},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const mapped m = run(DATA8, tc.mapping);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.columns, 8);
    EXPECT_EQ(m.n, tc.n);
    EXPECT_EQ(m.datarows, tc.datarows);
    EXPECT_EQ(m.factors, tc.factors);
    std::vector<int32_t> expected = tc.numbers;
    expected.resize(MAPPING_CAPACITY, 0);
    EXPECT_EQ(m.MAPPING, expected);
  }
}

TEST_F(mapping_file_test, wide_table_and_a_hundred_markers) {
  // Both lines run far beyond 200 characters and are read whole.
  std::string mapping = "Y\tN";
  std::vector<int32_t> expected;
  for (int32_t c = 300; c > 200; --c) {
    mapping += "\t" + std::to_string(c);
    expected.push_back(c);
  }
  const mapped m = run(wide_line(300) + "\n" + wide_line(300) + "\n", mapping);
  EXPECT_EQ(m.columns, 300);
  EXPECT_EQ(m.n, 100);
  EXPECT_EQ(m.MAPPING, expected);
}

struct cancel_case {
  std::string name;
  std::string data;
  std::string mapping;
  std::string stdout_text;
};

const std::string SET2 =
    " Error in mapping file:\n Mapping is supposed to be tab-separated, but no tabs were found\n Programm canceled\n";
const std::string SET3 = " Error in mapping file: Illegal header specification\n Programm canceled\n";
const std::string SET4 = " Error in mapping file: Illegal line names specification\n Programm canceled\n";
const std::string SET5 = " Mapping does not fit the data file\n Programm canceled\n";

// Standard output of a cancelled job with the message lines joined: a line
// that free-form output broke at a blank ("\n ") is one line again.
std::string joined(std::string out) {
  for (size_t at = out.find("\n "); at != std::string::npos; at = out.find("\n ", at)) out.replace(at, 2, " ");
  return out;
}

struct mapping_refusal_test : mapping_file_test {
  // Runs the job in a child and returns its standard output.
  std::string refused(const std::string& data, const std::string& mapping) {
    const std::string out = dir.file("stdout.txt");
    EXPECT_EXIT(
        {
          const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ::dup2(fd, 1);
          run(data, mapping);
        },
        testing::ExitedWithCode(1), "");
    return read_file(out);
  }
};

TEST_F(mapping_refusal_test, bad_mappings_cancel_the_job) {
  const cancel_case cases[] = {
      {"blank first line", DATA8, "   \nY\tN\t1\n", SET2},
      {"empty first line", DATA8, "\nY\tN\t1\n", SET2},
      {"blanks instead of TABs", DATA8, "Y N 1 2", SET2},
      {"header specification X", DATA8, "X\t1\t1", SET3},
      {"line names specification 1", DATA8, "Y\t1\t1", SET4},
      {"a number above factors", DATA8, "Y\tN\t1\t9", SET5},
      {"a number above factors with line names", DATA8, "Y\tY\t8", SET5},
      {"more markers than factors", "a\tb\n1\t2\n", "Y\tN\t1\t1\t1", SET5},
      {"number 0", DATA8, "Y\tN\t2\t0", SET5},
      {"a negative number", DATA8, "Y\tN\t-1", SET5},
  };
  for (const cancel_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(refused(tc.data, tc.mapping), tc.stdout_text);
  }
}

// Every field of the mapping line must read as exactly one value: the TABs
// fix the number of markers, so a field of several values or none would
// move the numbers after it to other markers, or drop the last ones, and
// the job would run on markers that were not asked for. Each refusal names
// the file (MAP below), the field and its text, and how to mend it.
TEST_F(mapping_refusal_test, fields_that_do_not_read_as_one_value) {
  const std::string NUMBER_FIX =
      "write one value-column number per TAB-separated field: no blanks, commas, repeat counts (r*) or other text";
  const std::string FLAG_FIX = "write Y or N alone in it, and a TAB between the fields";
  const struct {
    std::string name;
    std::string mapping;
    std::string message;  // the lines after "Error in mapping file", joined
  } cases[] = {
      {"a comma inside a field", "Y\tN\t1,2\t3\t4",
       "MAP, field 3 (marker 1): '1,2' reads as more than one value; " + NUMBER_FIX},
      {"a blank inside a field, then a field not read", "Y\tN\t4 5\t6",
       "MAP, field 3 (marker 1): '4 5' reads as more than one value; " + NUMBER_FIX},
      {"blanks in place of TABs", "Y\tN\t1 2 3 4 5 6\t7\t8",
       "MAP, field 3 (marker 1): '1 2 3 4 5 6' reads as more than one value; " + NUMBER_FIX},
      {"a repeat count", "Y\tN\t2*1\t3", "MAP, field 3 (marker 1): '2*1' reads as more than one value; " + NUMBER_FIX},
      {"a repeat count and a trailing TAB", "Y\tN\t2*7\t",
       "MAP, field 3 (marker 1): '2*7' reads as more than one value; " + NUMBER_FIX},
      {"a repeat count of two billion copies", "Y\tN\t2000000000*1",
       "MAP, field 3 (marker 1): '2000000000*1' reads as more than one value; " + NUMBER_FIX},
      {"text after the last number", "Y\tN\t1\t8 junk",
       "MAP, field 4 (marker 2): '8 junk' reads as more than one value; " + NUMBER_FIX},
      {"a null value", "Y\tN\t1,,\t3", "MAP, field 3 (marker 1): '1,,' reads as more than one value; " + NUMBER_FIX},
      {"a slash after a number", "Y\tN\t1/\t3",
       "MAP, field 3 (marker 1): the slash in '1/' ends the line's values; " + NUMBER_FIX},
      {"a slash alone", "Y\tN\t1\t/\t3", "MAP, field 4 (marker 2): '/' holds no value; " + NUMBER_FIX},
      {"a quoted number of two values", "Y\tN\t'1 2'",
       "MAP, field 3 (marker 1): ''1 2'' reads as more than one value; " + NUMBER_FIX},
      {"a number that is not one", "Y\tN\t1\tx",
       "MAP, field 4 (marker 2): 'x' is not a whole number in the 32-bit range; " + NUMBER_FIX},
      {"a decimal number", "Y\tN\t1.5",
       "MAP, field 3 (marker 1): '1.5' is not a whole number in the 32-bit range; " + NUMBER_FIX},
      {"a quoted word", "Y\tN\t\"x\"",
       "MAP, field 3 (marker 1): '\"x\"' is not a whole number in the 32-bit range; " + NUMBER_FIX},
      {"a number beyond 32 bits", "Y\tN\t4294967297",
       "MAP, field 3 (marker 1): '4294967297' is not a whole number in the 32-bit range; " + NUMBER_FIX},
      {"an empty field", "Y\tN\t1\t\t3", "MAP, field 4 (marker 2) is empty; " + NUMBER_FIX},
      {"one TAB more than numbers", "Y\tN\t1\t2\t",
       "MAP: the mapping line has 5 TAB-separated fields, so 3 markers, but only 2 numbers: a TAB at the end of the "
       "line counts as one more field; remove the TABs after the last number"},
      {"two TABs more than numbers", "Y\tN\t1\t \t ",
       "MAP: the mapping line has 5 TAB-separated fields, so 3 markers, but only 1 number: a TAB at the end of the "
       "line counts as one more field; remove the TABs after the last number"},
      {"two specifications in field 1", "Y N\t1\t2",
       "MAP, field 1 (the header specification): 'Y N' reads as more than one value; " + FLAG_FIX},
      {"no header specification", ",N\t1",
       "MAP, field 1 (the header specification): ',N' reads as more than one value; " + FLAG_FIX},
      {"an empty line names specification", "Y\t\t1",
       "MAP, field 2 (the line names specification) is empty; " + FLAG_FIX},
      {"carriage returns as line ends", "Y\tN\t1\t2\rN\tN\t3\r",
       "MAP has carriage returns as line ends: field 4 (marker 2) holds one ('2\\x0dN'); save it with line feeds or "
       "CR LF as line ends (for example: tr '\\r' '\\n' < old.tsv > new.tsv)"},
      {"one line ending in a carriage return", "Y\tN\t1\t2\r",
       "MAP has carriage returns as line ends: field 4 (marker 2) holds one ('2\\x0d')"},
      {"an empty mapping file", "",
       "MAP is empty; its first line must hold the mapping: Y or N, Y or N, then the value-column numbers, "
       "TAB-separated"},
      {"101 markers", "Y\tN" + repeat("\t1", 101),
       "MAP: the mapping line has 103 TAB-separated fields, so 101 markers, but at most 100 are possible"},
  };
  const std::string map = "'" + dir.file("map.txt") + "'";
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string message = tc.message;
    message.replace(0, 3, map);
    const std::string out = joined(refused(DATA8, tc.mapping));
    // A prefix where the case gives only the start of the message.
    const std::string head = " Error in mapping file " + message;
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_TRUE(out.ends_with(" Programm canceled\n")) << out;
  }
}

// A mapping file saved with a byte-order mark looks right in an editor but
// its header flag (field 1) reads as the mark.
TEST_F(mapping_refusal_test, byte_order_mark) {
  EXPECT_EQ(joined(refused(DATA8, "\xEF\xBB\xBFY\tN\t1\n")),
            " Error in mapping file: Illegal header specification '" + dir.file("map.txt") +
                "' starts with a UTF-8 byte-order mark (the bytes EF BB BF); save it without one Programm canceled\n");
}

// A data file that gives the job no data row is refused with a report that
// names it, after the mapping's own checks and before the fit: the job would
// otherwise run on nothing and look like a success.
TEST_F(mapping_file_test, data_files_without_data_rows) {
  const std::string CR =
      "' has carriage returns alone as line ends, so the whole file reads as one line; convert its line ends to "
      "line feeds \\(for example: tr '\\\\r' '\\\\n' < old.tsv > new.tsv\\)";
  const struct {
    std::string name;
    std::string data;
    std::string mapping;
    std::string message;
  } cases[] = {
      {"an empty file", "", "Y\tN\t1", "' is empty; the job needs a data file with at least one data row"},
      {"an empty file, no header line", "", "N\tN", "' is empty"},
      {"a header line alone", "a\tb\n", "Y\tN\t1\t2",
       "' has no data rows: its only line is the header line \\(the mapping file says line 1 is a header line\\); "
       "the job needs at least one data row"},
      {"a header line alone without a line feed", "a\tb", "Y\tN", "' has no data rows"},
      {"carriage returns as line ends", "a\tb\r1\t2\r3\t4\r", "Y\tN\t1", CR},
      {"carriage returns as line ends, no header line", "1\t2\r3\t4\r5\t6", "N\tN\t1\t2", CR},
      {"carriage returns and a last line feed", "a\tb\r1\t2\r\n", "Y\tN\t1", CR},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EXIT(run(tc.data, tc.mapping), testing::ExitedWithCode(2),
                "talvenor: '" + dir.file("data.txt") + tc.message);
  }
  // A bad mapping is still told first; one data row is enough.
  EXPECT_EXIT(run("", "X\tN\t1"), testing::ExitedWithCode(1), "");
  const mapped m = run("a\tb\n1\t2\n", "Y\tN\t2");
  EXPECT_EQ(m.datarows, 1);
}

// The scan hands out the stamp of the file it read, for the load to compare.
TEST_F(mapping_file_test, scan_stamp_is_the_files) {
  write_file(dir.file("data.txt"), DATA8);
  write_file(dir.file("map.txt"), "Y\tN\t1");
  mapped m;
  file_stamp scanned;
  map_tma_data_file(dir.file("data.txt"), dir.file("map.txt"), m.columns, m.rows, m.factors, m.datarows, m.MAPPING, m.n,
                    &scanned);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("data.txt").c_str(), &st), 0);
  EXPECT_EQ(scanned.inode, uint64_t(st.st_ino));
  EXPECT_EQ(scanned.device, uint64_t(st.st_dev));
  EXPECT_EQ(scanned.size, int64_t(DATA8.size()));
  EXPECT_EQ(scanned.mtime_seconds, int64_t(st.st_mtim.tv_sec));
  EXPECT_EQ(scanned.mtime_nanoseconds, int64_t(st.st_mtim.tv_nsec));
}

}  // namespace
