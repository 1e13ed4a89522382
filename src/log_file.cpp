// The log file's lines, the readings of the date and time, and the elapsed time.
#include "src/log_file.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "runtime/output.h"

namespace {

constexpr int32_t LABEL_WIDTH = 13;
constexpr int32_t PATH_WIDTH = 75;
constexpr int32_t COUNT_WIDTH = 6;

// Users print the log on a terminal: a path shows its first 75 characters
// with their control characters escaped (append_shown), padded to 75
// columns; the escapes make it longer, never shorter.
void path_line(int32_t unit, const char* label, const std::string& path) {
  std::string shown;
  append_shown(shown, std::string_view(path).substr(0, PATH_WIDTH));
  if (shown.size() < size_t(PATH_WIDTH)) shown.resize(size_t(PATH_WIDTH), ' ');
  layout_write(unit, {text_field(label, LABEL_WIDTH), skip_field(2), text_field(shown)});
}

void count_line(int32_t unit, const char* label, int32_t value) {
  layout_write(unit, {text_field(label, LABEL_WIDTH), skip_field(2), int_field(value, COUNT_WIDTH)});
}

// The cells of the marker and uniform lines: each name in its 10 columns,
// with its control characters escaped (append_shown). A name whose escapes
// take more than its 10 columns pushes the name after it to the right, and
// the names after that go back to their own columns as soon as the blanks
// that end the names in between leave room: the uniform line's marks stay
// below their names wherever they can. With nothing to escape every name
// stands in its own 10 columns, as the layout gives it.
void cells_line(int32_t unit, const char* label, std::span<const fixed_text<NAME_LENGTH>> cells) {
  std::string shown;
  for (size_t j = 0; j < cells.size(); ++j) {
    const size_t column = j * size_t(NAME_LENGTH);
    if (shown.size() < column) shown.resize(column, ' ');
    append_shown(shown, cells[j].trim());
  }
  if (shown.size() < cells.size() * size_t(NAME_LENGTH)) shown.resize(cells.size() * size_t(NAME_LENGTH), ' ');
  layout_write(unit, {text_field(label, LABEL_WIDTH), skip_field(2), text_field(shown)});
}

// An integer's decimal form without blanks: written free-form into a text
// of 20 characters and left-adjusted.
std::string integer_text(int32_t value) {
  fixed_text<20> text;
  list_write_text(text.span(), {value});
  adjustl(text.span());
  return std::string(text.trim());
}

// Days from 1 March of year 0 in the proleptic Gregorian calendar.
int64_t day_number(int32_t year, int32_t month, int32_t day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

}  // namespace

std::string run_timestamp(const date_time& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d.%03d", t.day, t.month, t.year, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

void log_timestamp(int32_t unit, const char* label, date_time& reading) {
  read_date_time(reading);
  std::string stamp = run_timestamp(reading);
  list_write(unit, {label, std::string_view(stamp)});
}

void log_empty_record(int32_t unit) { list_write(unit, std::span<const list_item>()); }

void log_settings(int32_t unit, const job_parameters& job, const job_counts& counts,
                  std::span<const fixed_text<NAME_LENGTH>> HEADER) {
  path_line(unit, "file:", job.infile);
  path_line(unit, "mapfile:", job.mapfile);
  path_line(unit, "logfile:", job.logfile);
  path_line(unit, "resultfile:", job.resultfile);
  count_line(unit, "rows:", counts.rows);
  count_line(unit, "columns:", counts.columns);
  count_line(unit, "factors:", counts.factors);
  count_line(unit, "n:", counts.n);
  count_line(unit, "reference:", job.k);
  // n - k cannot overflow: the job refuses a negative k before this.
  count_line(unit, "test:", counts.n - job.k);
  count_line(unit, "processors:", counts.processors);
  count_line(unit, "threads:", counts.thread_count);
  count_line(unit, "resamplings:", job.nsample);
  bool bootstrap = job.resamplingmethod == 'b' || job.resamplingmethod == 'B';
  layout_write(unit, {text_field("method:", LABEL_WIDTH), skip_field(2),
                      text_field(bootstrap ? "bootstrapping" : "shuffle", LABEL_WIDTH)});
  cells_line(unit, "marker:", HEADER);
}

void log_uniform_markers(int32_t unit, std::span<const fixed_text<NAME_LENGTH>> HEADER) {
  cells_line(unit, "uniform:", HEADER);
  list_write(unit, {"Uniform marker vector(s) found!"});
  list_write(unit, {"The Person correlation can not be calculated correctly with this marker(s)."});
  list_write(unit, {"Instead a correlation value near to 0 is randomly generated."});
}

double seconds_since_epoch(const date_time& t) {
  return double(day_number(t.year, t.month, t.day)) * 86400.0 + double(t.hour * 3600 + t.minute * 60 + t.second) +
         double(t.millisecond) / 1000.0;
}

double elapsed_seconds(const date_time& start, const date_time& end) { return end.steady - start.steady; }

elapsed_texts split_elapsed(double e) {
  elapsed_texts out;
  double days = std::trunc(e / 86400.0);
  double r = e - 86400.0 * days;
  double hours = std::trunc(r / 3600.0);
  r = r - 3600.0 * hours;
  double minutes = std::trunc(r / 60.0);
  double s = r - 60.0 * minutes;
  out.days = integer_text(int32_t(days));
  out.hours = integer_text(int32_t(hours));
  out.minutes = integer_text(int32_t(minutes));
  fixed_text<6> seconds;
  layout_write_text(seconds.span(), {fixed_field(s, 6, 3)});
  adjustl(seconds.span());
  out.seconds = std::string(seconds.trim());
  return out;
}

std::string closing_line(const elapsed_texts& e) {
  if (e.days != "0")
    return "Finished job after " + e.days + " days, " + e.hours + " hours, " + e.minutes + " minutes and " + e.seconds +
           " seconds";
  if (e.hours != "0")
    return "Finished job after " + e.hours + " hours, " + e.minutes + " minutes and " + e.seconds + " seconds";
  if (e.minutes != "0") return "Finished job after " + e.minutes + " minutes and " + e.seconds + " seconds";
  return "Finished job after " + e.seconds + " seconds";
}

std::string closing_message(int32_t thread_count, const elapsed_texts& e) {
  std::string head =
      "Finished job on " + integer_text(thread_count) + (thread_count == 1 ? " thread after " : " threads after ");
  if (e.hours != "0") return head + e.hours + " hours, " + e.minutes + " minutes and " + e.seconds + " seconds";
  if (e.minutes != "0") return head + e.minutes + " minutes and " + e.seconds + " seconds";
  return head + e.seconds + " seconds";
}
