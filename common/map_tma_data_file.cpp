// The data-file scan and the mapping file: sizes of the table, the markers.
#include "common/map_tma_data_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

constexpr std::string_view CANCEL_LINE = "Programm canceled";
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

[[noreturn]] void fail(std::initializer_list<std::string_view> messages) { cancel(messages, CANCEL_LINE); }

// The mapping line's fields: the line up to its last character that is not
// a blank, cut at every TAB (as csv_value_count counts them).
std::vector<std::string_view> mapping_fields(std::string_view line) {
  const std::string_view used = trimmed(line);
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = used.find('\t', start);
    if (tab == std::string_view::npos) break;
    fields.push_back(used.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(used.substr(start));
  return fields;
}

// How one field of the mapping line reads by the free-form rules, taken
// alone: the TABs fix the number of markers, so every field must give
// exactly one value; one that gave several or none would move the numbers
// after it to other markers, or drop the last ones.
enum class field_reading {
  one,
  empty,         // nothing but blanks
  none,          // a lone comma, a slash, r*: no value
  several,       // a blank or comma inside, r*c with r > 1
  slash,         // a slash after its value, which ends the line's values
  not_a_number,  // not a 32-bit integer
};

// The one value of `text` (null, or a value) in `v`, or why there is none.
field_reading one_value(std::string_view text, scanned_value& v) {
  if (trimmed(text).empty()) return field_reading::empty;
  value_scanner s;
  scanner_start(s, text);
  int32_t items = 0;
  for (;;) {
    const scanned_value next = scan_value(s);
    if (next.k == scanned_value::kind::end_of_line) break;
    if (next.k == scanned_value::kind::slash) {
      if (items == 0) return field_reading::none;
      return items == 1 ? field_reading::slash : field_reading::several;
    }
    // A second value is enough to know (a repeat count may stand for
    // billions of copies).
    if (++items > 1) return field_reading::several;
    v = next;
  }
  if (items == 0 || v.k == scanned_value::kind::null) return field_reading::none;
  return field_reading::one;
}

// A Y/N flag (field 1 or 2): the first character of the field's one value
// (Yes and No are valid).
field_reading read_flag_field(std::string_view text, char& flag) {
  scanned_value v;
  const field_reading r = one_value(text, v);
  if (r == field_reading::one) value_copy(v, std::span<char>(&flag, 1));
  return r;
}

// A value-column number: the field's one value, an integer. A quoted one
// must read as exactly one integer, as a quoted value cell of the data file
// must read as exactly one number.
field_reading read_number_field(std::string_view text, int32_t& number, std::string& scratch) {
  scanned_value v;
  const field_reading r = one_value(text, v);
  if (r != field_reading::one) return r;
  int32_t code = 0;
  if (v.mark != 0) {
    code = read_integer_cell(value_text(v, scratch), number);
  } else {
    code = convert_integer(v.text, number);
  }
  if (code < 0) return field_reading::none;
  if (code == 3) return field_reading::several;
  if (code != 0) return field_reading::not_a_number;
  return field_reading::one;
}

// "1 marker", "2 markers".
std::string counted(int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Cancels the job for field j of the mapping line, saying what is wrong
// with it and how to mend it.
[[noreturn]] void refuse_mapping_field(const std::string& file, std::span<const std::string_view> fields, int32_t j,
                                       field_reading r) {
  const std::string_view text = fields[size_t(j - 1)];
  const std::string shown = "'" + printable(text) + "'";
  const std::string name = j == 1   ? "field 1 (the header specification)"
                           : j == 2 ? "field 2 (the line names specification)"
                                    : "field " + std::to_string(j) + " (marker " + std::to_string(j - 2) + ")";
  const std::string fix =
      j <= 2 ? "write Y or N alone in it, and a TAB between the fields"
             : "write one value-column number per TAB-separated field: no blanks, commas, repeat counts (r*) or "
               "other text";
  if (text.find('\r') != std::string_view::npos)
    fail({"Error in mapping file",
          file + " has carriage returns as line ends: " + name + " holds one (" + shown +
              "); save it with line feeds or CR LF as line ends (for example: tr '\\r' '\\n' < old.tsv > new.tsv)"});
  if (r == field_reading::empty && j > 2 &&
      std::all_of(fields.begin() + j, fields.end(), [](std::string_view f) { return trimmed(f).empty(); })) {
    const size_t count = fields.size();
    fail({"Error in mapping file",
          file + ": the mapping line has " + std::to_string(count) + " TAB-separated fields, so " +
              counted(int64_t(count) - 2, "marker") + ", but only " + counted(j - 3, "number") +
              ": a TAB at the end of the line counts as one more field; remove the TABs after the last "
              "number"});
  }
  std::string why;
  switch (r) {
    case field_reading::empty:
      why = " is empty; ";
      break;
    case field_reading::none:
      why = ": " + shown + " holds no value; ";
      break;
    case field_reading::several:
      why = ": " + shown + " reads as more than one value; ";
      break;
    case field_reading::slash:
      why = ": the slash in " + shown + " ends the line's values; ";
      break;
    default:
      why = ": " + shown + " is not a whole number in the 32-bit range; ";
      break;
  }
  fail({"Error in mapping file", file + ", " + name + why + fix});
}

// What the scan finds beyond the counts.
struct scan_facts {
  file_stamp stamp;                            // of the file at the opening
  bool carriage_return_in_first_line = false;  // one not dropped as part of a CR LF line end
};

// The scan of csvmeasurements; the file must not change while it is read.
void scan_data_file(std::string_view path, int32_t& rows, int32_t& columns, scan_facts& facts) {
  int32_t unit = 0;
  get_unit(unit);
  open_by_path(unit, path);
  facts.stamp = unit_file_stamp(unit);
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
  check_data_file_unchanged(unit, facts.stamp);
  close_unit(unit);
}

// A data file that gives the job no data row: the job would run on nothing
// and write a result of asterisks as if it had worked.
void refuse_data_file_without_data_rows(std::string_view path, int32_t rows, int32_t datarows,
                                        const scan_facts& facts) {
  const std::string name = "'" + printable(path) + "'";
  if (rows == 1 && facts.carriage_return_in_first_line)
    fatal(name +
          " has carriage returns alone as line ends, so the whole file reads as one line; convert its line ends "
          "to line feeds (for example: tr '\\r' '\\n' < old.tsv > new.tsv)");
  if (rows == 0) fatal(name + " is empty; the job needs a data file with at least one data row");
  if (datarows < 1)
    fatal(name +
          " has no data rows: its only line is the header line (the mapping file says line 1 is a "
          "header line); the job needs at least one data row");
}

}  // namespace

void check_data_file_unchanged(int32_t unit, const file_stamp& before) {
  if (unit_file_stamp(unit) != before)
    fatal("'" + printable(unit_path(unit)) +
          "' changed while it was being read (another file in its place, or a different size or modification "
          "time than at its first reading); run the job again once the file is complete");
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
                       file_stamp* scanned) {
  TALVENOR_CHECK(MAPPING.size() >= size_t(MAPPING_CAPACITY), "MAPPING holds fewer than 100 entries");
  std::fill(MAPPING.begin(), MAPPING.end(), 0);

  scan_facts facts;
  scan_data_file(DATAFILENAME, rows, columns, facts);
  if (scanned != nullptr) *scanned = facts.stamp;

  // The mapping line, read whole and kept beyond the close.
  std::string mapping_line;
  bool have_line = false;
  {
    int32_t unit = 0;
    get_unit(unit);
    open_by_path(unit, MAPFILENAME);
    std::string_view line;
    have_line = next_line(unit, line);
    if (have_line) mapping_line.assign(line);
    close_unit(unit);
  }
  const std::string file = "'" + printable(MAPFILENAME) + "'";
  if (!have_line)
    fail({"Error in mapping file", file + " is empty; its first line must hold the mapping: Y or N, Y or N, then "
                                          "the value-column numbers, TAB-separated"});

  int32_t fields = 0;
  csv_value_count(mapping_line, fields);
  if (fields < 2) fail({"Error in mapping file:", "Mapping is supposed to be tab-separated, but no tabs were found"});
  n = fields - 2;
  // MAPPING has room for 100 markers and every later step indexes it up to n.
  if (n > MAPPING_CAPACITY)
    fail({"Error in mapping file", file + ": the mapping line has " + std::to_string(fields) +
                                       " TAB-separated fields, so " + std::to_string(n) + " markers, but at most " +
                                       std::to_string(MAPPING_CAPACITY) + " are possible"});

  const std::vector<std::string_view> field = mapping_fields(mapping_line);
  char header_flag = ' ';
  char line_names_flag = ' ';
  std::string scratch;
  for (int32_t j = 1; j <= fields; ++j) {
    const std::string_view text = field[size_t(j - 1)];
    field_reading r{};
    if (j <= 2) {
      r = read_flag_field(text, j == 1 ? header_flag : line_names_flag);
    } else {
      r = read_number_field(text, MAPPING[size_t(j - 3)], scratch);
    }
    if (r != field_reading::one) refuse_mapping_field(file, field, j, r);
  }

  if (header_flag == 'Y' || header_flag == 'y') {
    datarows = rows - 1;
  } else if (header_flag == 'N' || header_flag == 'n') {
    datarows = rows;
  } else if (mapping_line.starts_with(BYTE_ORDER_MARK)) {
    fail({"Error in mapping file: Illegal header specification",
          file + " starts with a UTF-8 byte-order mark (the bytes EF BB BF); save it without one"});
  } else {
    fail({"Error in mapping file: Illegal header specification"});
  }

  if (line_names_flag == 'Y' || line_names_flag == 'y') {
    factors = columns - 1;
  } else if (line_names_flag == 'N' || line_names_flag == 'n') {
    factors = columns;
  } else {
    fail({"Error in mapping file: Illegal line names specification"});
  }

  refuse_data_file_without_data_rows(DATAFILENAME, rows, datarows, facts);

  // Value columns are 1..factors; a number outside them (a 0 left by a null
  // value or a slash included) addresses no value column.
  bool fits = n <= factors;
  for (int32_t j = 1; j <= n && fits; ++j) {
    const int32_t c = MAPPING[size_t(j - 1)];
    fits = c >= 1 && c <= factors;
  }
  if (!fits) fail({"Mapping does not fit the data file"});
}
