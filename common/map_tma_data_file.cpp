// The data-file scan and the mapping file: sizes of the table, the markers.
#include "common/map_tma_data_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "common/mapping_fields.h"
#include "runtime/files.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

constexpr std::string_view CANCEL_LINE = "Programm canceled";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view CONVERT_LINE_ENDS = "(for example: tr '\\r' '\\n' < old.tsv > new.tsv)";
constexpr std::string_view REMOVE_CARRIAGE_RETURNS = "(for example: tr -d '\\r' < old.tsv > new.tsv)";

// The message lines on standard output are the fixed ones that scripts
// read; what went wrong and how to mend it follows on standard error.
[[noreturn]] void fail(std::initializer_list<std::string_view> messages, std::string_view explanation) {
  cancel(messages, CANCEL_LINE, explanation);
}

[[noreturn]] void fail_reading(std::string_view explanation) { fail({"Error in mapping file"}, explanation); }

// "1 marker", "2 markers".
std::string counted(int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Why the free-form reading of the mapping line failed: the line's values
// walked as list_read_text walks them (two specifications, then n integers),
// up to the value that was a bad number or to the end of the line. The walk
// stops at the values wanted, however many copies a repeat count stands for.
// line_feed_ends_line: a line feed follows the line in the file, so a
// carriage return in it is no line end.
std::string read_failure(const std::string& file, std::string_view line, int32_t fields, int32_t n,
                         bool line_feed_ends_line) {
  const int32_t wanted = n + 2;
  value_scanner s;
  scanner_start(s, line);
  int32_t item = 0;
  while (item < wanted) {
    const scanned_value v = scan_value(s);
    if (v.k == scanned_value::kind::end_of_line || v.k == scanned_value::kind::slash) break;
    if (v.k == scanned_value::kind::value && item >= 2) {
      int32_t number = 0;
      if (v.mark != 0 || convert_integer(v.text, number) != 0) {
        const std::string mark(v.mark != 0 ? 1 : 0, v.mark);
        std::string why = file + ", field " + std::to_string(s.tabs + 1) + ": the number of marker " +
                          std::to_string(item - 1) + " reads as " + quoted_input(mark + std::string(v.text) + mark) +
                          ", which is not a whole number in the 32-bit range";
        const size_t carriage_return = v.text.find('\r');
        if (carriage_return != std::string_view::npos) {
          if (!line_feed_ends_line)
            return why +
                   "; the file has carriage returns as line ends: save it with line feeds or CR LF as line ends " +
                   std::string(CONVERT_LINE_ENDS);
          const size_t at = size_t(v.text.data() - line.data()) + carriage_return;
          const std::string byte = "; the line holds a carriage return (\\x0d) at byte " + std::to_string(at + 1);
          // Last in a line that a line feed ends (CR CR LF), it is a stray
          // byte. With more after it, the file may as well have carriage
          // returns as line ends and one line feed at its end: removing
          // them would join its lines, so the advice fits both.
          if (at + 1 == line.size())
            return why + byte + ", which ends no line there (a line feed ends the line): remove it " +
                   std::string(REMOVE_CARRIAGE_RETURNS);
          return why + byte +
                 ", and a line feed ends the line: if the file's lines end in carriage returns, convert them to line "
                 "feeds " +
                 std::string(CONVERT_LINE_ENDS) + "; otherwise remove the stray carriage return " +
                 std::string(REMOVE_CARRIAGE_RETURNS);
        }
        if (v.mark != 0) return why + " (a quoted value is a text: write the number without quotes)";
        return why;
      }
    }
    ++item;
  }
  std::string why = file + ": the mapping line has " + std::to_string(fields) + " TAB-separated fields, so " +
                    counted(n, "marker") + ", and needs " + std::to_string(wanted) + " values (Y or N, Y or N, then " +
                    counted(n, "number") + "), but gives only " + std::to_string(item);
  const std::string_view used = trimmed(line);
  if (used.ends_with('\t'))
    return why + ": a TAB at the end of the line counts as one more field; remove the TABs after the last number";
  // Two TABs with nothing but blanks between them make a field without a value.
  for (size_t tab = used.find('\t'); tab != std::string_view::npos; tab = used.find('\t', tab + 1)) {
    const size_t next = used.find('\t', tab + 1);
    if (next != std::string_view::npos && trimmed(used.substr(tab + 1, next - tab - 1)).empty())
      return why + ": an empty field between two TABs gives no value";
  }
  return why;
}

// A one-character flag (header line, line names) as it was read, for the
// explanation.
std::string flag_read(char flag) {
  return flag == ' ' ? std::string("missing or blank") : "'" + printable(std::string_view(&flag, 1)) + "'";
}

// What the scan finds beyond the counts.
struct scan_facts {
  data_file_scan scan;                         // the stamp at the opening, the bytes read
  bool carriage_return_in_first_line = false;  // one not dropped as part of a CR LF line end
};

// The scan of csvmeasurements; the file must not change while it is read.
void scan_data_file(std::string_view path, int32_t& rows, int32_t& columns, scan_facts& facts) {
  int32_t unit = 0;
  get_unit(unit);
  open_by_path(unit, path);
  facts.scan.stamp = unit_file_stamp(unit);
  rows = 0;
  columns = 0;
  std::string_view line;
  while (next_line(unit, line)) {
    if (rows == 0) {
      csv_value_count(line, columns);
      facts.carriage_return_in_first_line = line.find('\r') != std::string_view::npos;
    }
    TALVENOR_CHECK(rows < INT32_MAX, "'" + std::string(path) + "' has more lines than a 32-bit count can hold");
    ++rows;
  }
  check_data_file_unchanged(unit, facts.scan.stamp);
  facts.scan.content = unit_content_read(unit);
  close_unit(unit);
}

// A data file that gives the job no data row: the job would run on nothing
// and write a result of asterisks as if it had worked.
void refuse_data_file_without_data_rows(std::string_view path, int32_t rows, int32_t datarows,
                                        const scan_facts& facts) {
  const std::string name = quoted_path(path);
  if (rows == 1 && facts.carriage_return_in_first_line)
    fatal(name +
          " has carriage returns alone as line ends, so the whole file reads as one line; convert its line ends "
          "to line feeds " +
          std::string(CONVERT_LINE_ENDS));
  if (rows == 0) fatal(name + " is empty; the job needs a data file with at least one data row");
  if (datarows < 1)
    fatal(name +
          " has no data rows: its only line is the header line (the mapping file says line 1 is a "
          "header line); the job needs at least one data row");
}

}  // namespace

void check_data_file_unchanged(int32_t unit, const file_stamp& before) {
  const std::string name = quoted_path(unit_path(unit));
  constexpr std::string_view AGAIN = "; run the job again once the file is complete";
  if (unit_file_stamp(unit) != before)
    fatal(name +
          " changed while it was being read (another file in its place, or a different size or modification "
          "time than at its first reading)" +
          std::string(AGAIN));
  // A file renamed over the path, or the path removed, leaves the file read
  // as it was: the data loaded would be no longer what the path names.
  int error = 0;
  if (!unit_path_leads_to_its_file(unit, &error))
    fatal(name + " changed while it was being read (its path now leads to " +
          (error == 0 ? std::string("another file than the one read") : "no file: " + system_reason(error)) + ")" +
          std::string(AGAIN));
}

void check_data_file_as_scanned(int32_t unit, const data_file_scan& scan) {
  check_data_file_unchanged(unit, scan.stamp);
  if (unit_content_read(unit) != scan.content)
    fatal(quoted_path(unit_path(unit)) +
          " changed while it was being read (its contents are not those of its first reading, although its size and "
          "modification time are); run the job again once the file is complete");
}

void csv_value_count(std::string_view CSV_RECORD, int32_t& count) {
  const std::string_view used = trimmed(CSV_RECORD);
  // A line may be far longer than 2^31 characters only in theory; the count
  // stays a 32-bit number as its callers expect.
  const int64_t tabs = std::count(used.begin(), used.end(), '\t');
  TALVENOR_CHECK(tabs < INT32_MAX, "a line holds more fields than a 32-bit count can hold");
  count = int32_t(tabs + 1);
}

void csvmeasurements(std::string_view path, int32_t& rows, int32_t& columns) {
  scan_facts facts;
  scan_data_file(path, rows, columns, facts);
}

void map_tma_data_file(std::string_view DATAFILENAME, std::string_view MAPFILENAME, int32_t& columns, int32_t& rows,
                       int32_t& factors, int32_t& datarows, std::span<int32_t> MAPPING, int32_t& n,
                       data_file_scan* scanned) {
  TALVENOR_CHECK(MAPPING.size() >= size_t(MAPPING_CAPACITY), "MAPPING holds fewer than 100 entries");
  std::fill(MAPPING.begin(), MAPPING.end(), 0);

  scan_facts facts;
  scan_data_file(DATAFILENAME, rows, columns, facts);
  if (scanned != nullptr) *scanned = facts.scan;

  // The mapping line, read whole and kept beyond the close.
  std::string mapping_line;
  bool have_line = false;
  bool line_feed_ends_line = false;
  {
    int32_t unit = 0;
    get_unit(unit);
    open_by_path(unit, MAPFILENAME);
    std::string_view line;
    have_line = next_line(unit, line);
    if (have_line) mapping_line.assign(line);
    // Carriage returns alone as line ends make the whole file one line, with
    // no line feed after it; one inside a line that a line feed ends is a
    // stray byte. Only a file's size tells the two apart (a pipe has none:
    // its line counts as the whole file).
    if (have_line && line.find('\r') != std::string_view::npos)
      line_feed_ends_line = unit_file_stamp(unit).size > int64_t(line.size());
    close_unit(unit);
  }
  const std::string file = quoted_path(MAPFILENAME);
  if (!have_line)
    fail_reading(file +
                 " is empty; its first line must hold the mapping: Y or N, Y or N, then the value-column "
                 "numbers, TAB-separated");

  int32_t fields = 0;
  csv_value_count(mapping_line, fields);
  if (fields < 2)
    fail({"Error in mapping file:", "Mapping is supposed to be tab-separated, but no tabs were found"},
         trimmed(mapping_line).empty()
             ? "the first line of " + file + " is empty or blank; the mapping must be the file's first line"
             : "the first line of " + file +
                   " holds no TAB: write Y or N, Y or N, then the value-column numbers, with a TAB between them");
  n = fields - 2;
  // MAPPING has room for 100 markers and every later step indexes it up to n.
  if (n > MAPPING_CAPACITY)
    fail_reading(file + ": the mapping line has " + std::to_string(fields) + " TAB-separated fields, so " +
                 std::to_string(n) + " markers, but at most " + std::to_string(MAPPING_CAPACITY) + " are possible");

  // The TABs fix n; the values come from the whole line, whatever fields
  // they stand in: a field may give several (a blank or comma inside, a
  // repeat count) or none, a null value or a slash leaves entries 0, and
  // values after the n-th number are not read.
  char header_flag = ' ';
  char line_names_flag = ' ';
  std::vector<read_item> items;
  items.reserve(size_t(n) + 2);
  items.emplace_back(std::span<char>(&header_flag, 1));
  items.emplace_back(std::span<char>(&line_names_flag, 1));
  for (int32_t j = 1; j <= n; ++j) items.emplace_back(MAPPING[size_t(j - 1)]);
  int32_t status = 0;
  list_read_text(mapping_line, items, &status);
  if (status != 0) fail_reading(read_failure(file, mapping_line, fields, n, line_feed_ends_line));
  // Numbers out of step with the fields: told with a marker outside the
  // value columns, or in a note when the job goes on.
  const std::string out_of_step = mapping_fields_note(mapping_line, fields, n, MAPPING);

  if (header_flag == 'Y' || header_flag == 'y') {
    datarows = rows - 1;
  } else if (header_flag == 'N' || header_flag == 'n') {
    datarows = rows;
  } else {
    fail({"Error in mapping file: Illegal header specification"},
         mapping_line.starts_with(BYTE_ORDER_MARK)
             ? file + " starts with a UTF-8 byte-order mark (the bytes EF BB BF); save it without one"
             : file + ": the header specification (the first character of the mapping line's first value) is " +
                   flag_read(header_flag) + "; write Y or N");
  }

  if (line_names_flag == 'Y' || line_names_flag == 'y') {
    factors = columns - 1;
  } else if (line_names_flag == 'N' || line_names_flag == 'n') {
    factors = columns;
  } else {
    fail({"Error in mapping file: Illegal line names specification"},
         file + ": the line names specification (the first character of the mapping line's second value) is " +
             flag_read(line_names_flag) + "; write Y or N");
  }

  // Value columns are 1..factors; a number outside them (a 0 left by a null
  // value or a slash included) addresses no value column.
  const std::string data_file = quoted_path(DATAFILENAME);
  const std::string value_columns = data_file + (rows == 0 ? " is empty and has no value columns"
                                                           : " has " + counted(std::max(factors, 0), "value column"));
  if (n > factors)
    fail({"Mapping does not fit the data file"},
         file + " selects " + counted(n, "marker") + ", but " + value_columns +
             (line_names_flag == 'Y' || line_names_flag == 'y' ? " (the line-name column is not one of them)" : ""));
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t c = MAPPING[size_t(j - 1)];
    if (c < 1 || c > factors)
      fail({"Mapping does not fit the data file"},
           file + ": marker " + std::to_string(j) + " has value column " + std::to_string(c) + ", but " +
               value_columns +
               (c == 0 ? " (value columns count from 1; a null value or a slash in the mapping line also leaves a "
                         "marker's number 0)"
                       : "") +
               (out_of_step.empty() ? "" : "; " + out_of_step));
  }

  // Only a mapping that fits comes this far: its own checks are told first.
  refuse_data_file_without_data_rows(DATAFILENAME, rows, datarows, facts);
  if (!out_of_step.empty()) warning_write(file + ": " + out_of_step);
}
