// The log file's lines, the readings of the date and time, and the elapsed time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/constants.h"
#include "runtime/clock.h"
#include "runtime/text.h"
#include "src/command_line.h"

// The four timestamp labels, 26 characters each.
constexpr const char* LABEL_STARTING_JOB = "Starting job:             ";
constexpr const char* LABEL_STARTING_CALCULATION = "Starting calculation:     ";
constexpr const char* LABEL_FINISHED_CALCULATION = "Finished calculation:     ";
constexpr const char* LABEL_FINISHED_COLLECTING = "Finished collecting data: ";

// "DD.MM.CCYY hh:mm:ss.sss" (23 characters).
std::string run_timestamp(const date_time& t);

// Reads the date and time into `reading` and writes the free-form line
// " " + label + run timestamp (50 characters).
void log_timestamp(int32_t unit, const char* label, date_time& reading);

// A line that holds one blank.
void log_empty_record(int32_t unit);

// The counts that the parameter lines show besides job_parameters.
struct job_counts {
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t factors = 0;
  int32_t n = 0;
  int32_t processors = 0;
  int32_t thread_count = 0;
};

// The thirteen parameter lines, the method line and the marker line:
// labels right-justified in 13 columns, two blanks, then the value (paths
// in exactly 75 columns, integers in 6, the method word in 13; the marker
// line's names in their full 10 characters each). The control characters
// of paths and names are shown as \xNN (append_shown in runtime/text.h), so
// that printing the log cannot act on a terminal; an escape widens its path
// or name and cuts nothing.
void log_settings(int32_t unit, const job_parameters& job, const job_counts& counts,
                  std::span<const fixed_text<NAME_LENGTH>> HEADER);

// The uniform line (HEADER holds the marks of the uniform marker check)
// and the three warning lines.
void log_uniform_markers(int32_t unit, std::span<const fixed_text<NAME_LENGTH>> HEADER);

// Seconds from a fixed day to the reading: a day count that runs on across
// month and year ends, times 86400, plus the time of day.
double seconds_since_epoch(const date_time& t);

// Seconds from `start` to `end` on the clock that never jumps: the local
// wall clock of the two readings (their time stamps) does not enter, so a
// job across a change of daylight saving time shows the time it took.
double elapsed_seconds(const date_time& start, const date_time& end);

// The elapsed time split into its texts: whole days, hours and minutes
// (decimal forms, cut toward zero) and the seconds with three decimals.
struct elapsed_texts {
  std::string days;
  std::string hours;
  std::string minutes;
  std::string seconds;
};
elapsed_texts split_elapsed(double e);

// "Finished job after ..." for the log.
std::string closing_line(const elapsed_texts& e);

// "Finished job on <threads> thread(s) after ..." for standard output; never
// shows days.
std::string closing_message(int32_t thread_count, const elapsed_texts& e);
