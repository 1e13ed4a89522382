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

[[noreturn]] void fail(std::initializer_list<std::string_view> messages) { cancel(messages, CANCEL_LINE); }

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
  if (!have_line) fail({"Error in mapping file"});

  int32_t fields = 0;
  csv_value_count(mapping_line, fields);
  if (fields < 2) fail({"Error in mapping file:", "Mapping is supposed to be tab-separated, but no tabs were found"});
  n = fields - 2;
  // MAPPING has room for 100 markers and every later step indexes it up to n.
  if (n > MAPPING_CAPACITY) fail({"Error in mapping file"});

  char header_flag = ' ';
  char line_names_flag = ' ';
  std::vector<read_item> items;
  items.reserve(size_t(n) + 2);
  items.emplace_back(std::span<char>(&header_flag, 1));
  items.emplace_back(std::span<char>(&line_names_flag, 1));
  for (int32_t j = 1; j <= n; ++j) items.emplace_back(MAPPING[size_t(j - 1)]);
  int32_t status = 0;
  list_read_text(mapping_line, items, &status);
  if (status != 0) fail({"Error in mapping file"});

  if (header_flag == 'Y' || header_flag == 'y') {
    datarows = rows - 1;
  } else if (header_flag == 'N' || header_flag == 'n') {
    datarows = rows;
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
