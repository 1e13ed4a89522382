// Unit tests for src/log_file.cpp and src/job_steps.cpp
#include "src/log_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/io.h"
#include "src/job_steps.h"
#include "tests/support/test_files.h"

namespace {

// Members after the milliseconds keep their defaults, so the steady reading stays unset unless a
// test assigns it.
date_time at(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t ms) {
  return date_time{y, mo, d, h, mi, s, ms};
}

// Fields are zero-padded to fixed widths: day 7 becomes "07", and 32 ms becomes "032".
TEST(log_file_test, run_timestamp_layout) {
  EXPECT_EQ(run_timestamp(at(2026, 3, 7, 9, 5, 4, 32)), "07.03.2026 09:05:04.032");
  EXPECT_EQ(run_timestamp(at(1999, 12, 31, 23, 59, 59, 999)), "31.12.1999 23:59:59.999");
}

// closing_line names each unit from the largest nonzero one down. closing_message adds the thread
// count, singular at 1, and starts below days. In the leap-year case, 28 Feb 23:59 to 1 Mar 00:00
// crosses 29 Feb and is 1 day 1 minute, yet the message shows only "1 minutes".
TEST(log_file_test, closing_texts) {
  struct {
    date_time start, end;
    int32_t threads;
    const char* line;
    const char* message;
  } cases[] = {
      {at(2026, 5, 1, 10, 0, 0, 0), at(2026, 5, 1, 10, 0, 12, 345), 1, "Finished job after 12.345 seconds",
       "Finished job on 1 thread after 12.345 seconds"},
      {at(2026, 5, 1, 10, 0, 0, 0), at(2026, 5, 1, 11, 0, 0, 0), 4,
       "Finished job after 1 hours, 0 minutes and 0.000 seconds",
       "Finished job on 4 threads after 1 hours, 0 minutes and 0.000 seconds"},
      {at(2026, 5, 1, 10, 0, 0, 0), at(2026, 5, 2, 10, 0, 35, 0), 8,
       "Finished job after 1 days, 0 hours, 0 minutes and 35.000 seconds",
       "Finished job on 8 threads after 35.000 seconds"},
      // Across a month end and across a year end.
      {at(2026, 1, 31, 23, 59, 0, 0), at(2026, 2, 1, 0, 1, 0, 0), 2, "Finished job after 2 minutes and 0.000 seconds",
       "Finished job on 2 threads after 2 minutes and 0.000 seconds"},
      {at(2024, 2, 28, 23, 59, 0, 0), at(2024, 3, 1, 0, 0, 0, 0), 2,
       "Finished job after 1 days, 0 hours, 1 minutes and 0.000 seconds",
       "Finished job on 2 threads after 1 minutes and 0.000 seconds"},
      {at(2026, 12, 31, 23, 59, 30, 500), at(2027, 1, 1, 0, 0, 10, 0), 1, "Finished job after 39.500 seconds",
       "Finished job on 1 thread after 39.500 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The span here comes from the wall-clock fields through seconds_since_epoch, not from
    // elapsed_seconds, because these readings carry no steady values.
    elapsed_texts e = split_elapsed(seconds_since_epoch(c.end) - seconds_since_epoch(c.start));
    EXPECT_EQ(closing_line(e), c.line);
    EXPECT_EQ(closing_message(c.threads, e), c.message);
  }
}

// Each case's wall readings run backwards or jump an hour, but the steady values always differ by
// 4.0.
TEST(log_file_test, elapsed_time_ignores_jumps_of_the_wall_clock) {
  // The wall clock of the readings jumps (daylight saving time ends or
  // starts, the clock is set by hand); the steady clock gives the time taken.
  struct {
    const char* what;
    date_time start, end;
    const char* line;
  } cases[] = {
      {"end of daylight saving time, 4 s", at(2026, 10, 25, 2, 59, 58, 0), at(2026, 10, 25, 2, 0, 2, 0),
       "Finished job after 4.000 seconds"},
      {"start of daylight saving time, 4 s", at(2026, 3, 29, 1, 59, 58, 0), at(2026, 3, 29, 3, 0, 2, 0),
       "Finished job after 4.000 seconds"},
      {"clock set back a day", at(2026, 5, 2, 10, 0, 0, 0), at(2026, 5, 1, 10, 0, 4, 0),
       "Finished job after 4.000 seconds"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the steady stamps are set here: 1004.25 - 1000.25 gives the 4.000 seconds expected
    // whatever the wall fields say.
    c.start.steady = 1000.25;
    c.end.steady = 1004.25;
    EXPECT_EQ(closing_line(split_elapsed(elapsed_seconds(c.start, c.end))), c.line);
  }
  // Two real readings taken back to back must never give a negative span.
  date_time a;
  date_time b;
  read_date_time(a);
  read_date_time(b);
  EXPECT_GE(elapsed_seconds(a, b), 0.0) << "two readings in a row";
}

TEST(log_file_test, seconds_round_to_three_decimals) {
  // 59.9996 rounds to "60.000" and is not carried into the minutes.
  EXPECT_EQ(split_elapsed(59.9996).seconds, "60.000");
  EXPECT_EQ(split_elapsed(59.9994).seconds, "59.999");
  EXPECT_EQ(split_elapsed(0.0).seconds, "0.000");
  // 3725.25 s is 1 h, 2 min and 5.25 s.
  EXPECT_EQ(split_elapsed(3725.25).minutes, "2");
  EXPECT_EQ(split_elapsed(3725.25).hours, "1");
}

// Splits at each '\n'. Text after the last newline is dropped, so output without a final newline
// loses its last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // Empty text gives no lines.
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  return lines;
}

// A 100-character path is cut to 75 columns, and shorter paths are padded to 75. Rows 1234567 do
// not fit a six-wide field and show as asterisks. The negative resampling count is printed
// unchanged, 'S' is logged as shuffle, and marker names are padded or cut to 10 columns.
TEST(log_file_test, settings_lines) {
  temp_dir dir;
  job_parameters job;
  job.infile = std::string(100, 'd');
  job.mapfile = "map.tsv";
  job.logfile = "job.log";
  job.resultfile = "result.tsv";
  job.nsample = -3;
  job.resamplingmethod = 'S';
  job.k = 2;
  // Judged by the expected lines, the fields are rows, columns, factors, n, processors and
  // threads; "test" is n minus the reference size k, here 3 - 2 = 1.
  job_counts counts{1234567, 4, 3, 3, 8, 1};
  std::vector<fixed_text<NAME_LENGTH>> HEADER{fixed_text<NAME_LENGTH>("alpha"), fixed_text<NAME_LENGTH>("beta"),
                                              fixed_text<NAME_LENGTH>("a_long_name")};
  open_by_path(10, dir.file("log"));
  log_settings(10, job, counts, HEADER);
  close_unit(10);
  auto lines = lines_of(read_file(dir.file("log")));
  const std::vector<std::string> expected{
      "        file:  " + std::string(75, 'd'),
      "     mapfile:  map.tsv" + std::string(68, ' '),
      "     logfile:  job.log" + std::string(68, ' '),
      "  resultfile:  result.tsv" + std::string(65, ' '),
      "        rows:  ******",
      "     columns:       4",
      "     factors:       3",
      "           n:       3",
      "   reference:       2",
      "        test:       1",
      "  processors:       8",
      "     threads:       1",
      " resamplings:      -3",
      "      method:        shuffle",
      "      marker:  alpha     beta      a_long_nam",
  };
  EXPECT_EQ(lines, expected);
}

// The lines of log_settings for `job` and `names`, with counts for three
// markers.
std::vector<std::string> settings_lines(const job_parameters& job, const std::vector<std::string>& names) {
  temp_dir dir;
  std::vector<fixed_text<NAME_LENGTH>> HEADER;
  for (const std::string& name : names) HEADER.emplace_back(name);
  open_by_path(10, dir.file("log"));
  // Three rows and two columns, with n taken from the number of names.
  log_settings(10, job, job_counts{3, 2, 2, int32_t(names.size()), 8, 1}, HEADER);
  close_unit(10);
  return lines_of(read_file(dir.file("log")));
}

// Padding counts printed columns, not bytes. "d\x1b[2J.tsv" has 9 bytes but prints 12 columns, so
// it gets 63 blanks. Bytes past the 75th are dropped even when an escape already overran, which is
// why "cut" vanishes after the escaped ESC.
TEST(log_file_test, control_characters_in_paths_are_escaped_and_nothing_is_cut) {
  // The log is printed on terminals: an escape sequence in a path shows as
  // \xNN; the path keeps its 75 characters, however wide its escapes.
  job_parameters job;
  job.infile = "d\x1b[2J.tsv";
  job.mapfile = std::string(74, 'm') + "\x1b" + "cut";
  job.logfile = "log\r";
  job.resultfile = "Gr\366\337e/keep ";
  const auto lines = settings_lines(job, {"a"});
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[0], "        file:  d\\x1b[2J.tsv" + std::string(63, ' '));
  EXPECT_EQ(lines[1], "     mapfile:  " + std::string(74, 'm') + "\\x1b");
  EXPECT_EQ(lines[2], "     logfile:  log\\x0d" + std::string(68, ' '));
  // Latin-1 bytes 0xF6 and 0xDF are not escaped.
  EXPECT_EQ(lines[3], "  resultfile:  Gr\366\337e/keep " + std::string(64, ' '));
}

TEST(log_file_test, marker_names_show_whole_with_control_characters_escaped) {
  // Letters in Latin-1 and UTF-8 stay as they are; a name's 10 characters
  // are never cut for its escapes: the names after it move right, and go
  // back to their own columns where the blanks after a name leave room.
  const std::string cc3 = "\x01\x02\x03";  // 12 columns escaped
  struct {
    const char* what;
    std::vector<std::string> names;
    std::string cells;  // the marker line from column 16
  } cases[] = {
      {"nothing to escape", {"alpha", "abcdefghij", "b"}, "alpha     abcdefghijb         "},
      {"Latin-1 and UTF-8 letters",
       {"Gr\366\337e", "Gr\303\266\303\237e", "\xc2\xb5m"},
       "Gr\366\337e     Gr\303\266\303\237e   \xc2\xb5m       "},
      {"escapes that do not fit", {"a\x1b]0;x\x07", "abcdefghi\x9b"}, "a\\x1b]0;x\\x07abcdefghi\x9b"},
      {"the next name moved, the one after it in place",
       {cc3, "b", "c"},
       "\\x01\\x02\\x03b" + std::string(7, ' ') + "c" + std::string(9, ' ')},
      {"a full name passes the move on", {cc3, "abcdefghij", "c"}, "\\x01\\x02\\x03abcdefghijc       "},
      {"ten control characters",
       {std::string(10, '\x1b'), "b"},
       [] {
         std::string s;
         for (int i = 0; i < 10; ++i) s += "\\x1b";
         return s + "b";
       }()},
      {"an 8-bit control across two names", {"abcdefghi\xc2", "\x85x"}, "abcdefghi\\xc2\\x85x  "},
  };
  job_parameters job;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = settings_lines(job, c.names);
    ASSERT_EQ(lines.size(), 15u);
    // The fifteenth line is always the marker line.
    EXPECT_EQ(lines[14], "      marker:  " + c.cells);
  }
}

TEST(log_file_test, uniform_markers_of_a_bootstrap_job) {
  // Three markers over three data rows; the second holds one value.
  const std::vector<float> RAWDATA{1, 2, 3, 5, 5, 5, 0.0f, -0.0f, 1};
  std::vector<fixed_text<NAME_LENGTH>> HEADER(3, fixed_text<NAME_LENGTH>("name"));
  // The names in HEADER are overwritten with flags: 'X' for a uniform marker, blanks otherwise.
  ASSERT_TRUE(uniform_marker_check(3, 3, RAWDATA, HEADER));
  EXPECT_EQ(HEADER[0].view(), "          ");
  EXPECT_EQ(HEADER[1].view(), "X         ");
  EXPECT_EQ(HEADER[2].view(), "          ");

  temp_dir dir;
  open_by_path(10, dir.file("log"));
  log_uniform_markers(10, HEADER);
  close_unit(10);
  // The flags repeat in 10-column cells after "uniform:", followed by the warning text.
  EXPECT_EQ(read_file(dir.file("log")),
            "     uniform:  " + std::string(10, ' ') + "X" + std::string(19, ' ') + "\n" +
                " Uniform marker vector(s) found!\n"
                " The Person correlation can not be calculated correctly with this marker(s).\n"
                " Instead a correlation value near to 0 is randomly generated.\n");
}

TEST(log_file_test, uniform_marker_check_edges) {
  std::vector<fixed_text<NAME_LENGTH>> HEADER(2, fixed_text<NAME_LENGTH>("name"));
  // Every marker varies: nothing is uniform, names are blanked all the same.
  EXPECT_FALSE(uniform_marker_check(2, 2, std::vector<float>{1, 2, 3, 4}, HEADER));
  // The false result does not leave the names in place.
  EXPECT_EQ(HEADER[0].view(), "          ");
  // Without data rows every marker counts as uniform.
  EXPECT_TRUE(uniform_marker_check(0, 2, std::vector<float>{}, HEADER));
  // HEADER is reused, so each call overwrites the flags of the one before.
  EXPECT_EQ(HEADER[1].view(), "X         ");
  // A NaN differs from every value, itself included.
  EXPECT_FALSE(uniform_marker_check(2, 1, std::vector<float>{NAN, NAN}, HEADER));
}

}  // namespace
