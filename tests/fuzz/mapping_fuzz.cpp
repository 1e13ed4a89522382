// Fuzz target: the mapping line, read and checked against a small data file.
//
// Input: byte 0 chooses the data file's number of fields (1..16, a header
// line and two data rows); the rest is the mapping file. A mapping that
// does not fit cancels the job (exit status 1), which is a normal outcome;
// anything else that ends the job is a finding. A mapping that passes must
// describe the data file: n markers within 0..100, each on a value column
// 1..factors, the entries after n zero, the sizes those of the file; n the
// line's fields less 2, and the numbers those that free-form input reads
// from the whole line (two specifications, then n integers). A repeat count
// of billions must cost no more than the numbers wanted (the time limit of
// each run finds a loop over its copies).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mapping_fuzz: %s\n", what);
    std::abort();
  }
}

// The mapping file's first line as the reader sees it: without its line
// feed and a carriage return just before that.
std::string_view first_line(std::string_view file) {
  std::string_view line = file.substr(0, file.find('\n'));
  if (line.size() < file.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int fields = 1 + data[0] % 16;
  std::string table;
  for (int row = 0; row < 3; ++row) {
    for (int f = 1; f <= fields; ++f) {
      if (f > 1) table += '\t';
      table += row == 0 ? "c" + std::to_string(f) : std::to_string(row * 10 + f);
    }
    table += '\n';
  }
  const std::string data_path = fuzz_folder() + "/data.tsv";
  const std::string map_path = fuzz_folder() + "/map.tsv";
  fuzz_write_file(data_path, reinterpret_cast<const uint8_t*>(table.data()), table.size());
  fuzz_write_file(map_path, data + 1, size - 1);

  int32_t columns = -7, rows = -7, factors = -7, datarows = -7, n = -7;
  std::vector<int32_t> MAPPING(MAPPING_CAPACITY, -7);
  try {
    map_tma_data_file(data_path, map_path, columns, rows, factors, datarows, MAPPING, n);
  } catch (const fuzz_ending& e) {
    check(e.status == 1, "the mapping check ended the job otherwise than by cancelling it");
    int32_t unit = 0;
    get_unit(unit);
    check(unit == FIRST_FILE_UNIT, "a file left open after a cancelled job");
    return 0;
  }
  check(columns == fields && rows == 3, "wrong sizes of the data file");
  check(factors == columns || factors == columns - 1, "factors is neither columns nor columns less one");
  check(datarows == rows || datarows == rows - 1, "datarows is neither rows nor rows less one");
  check(n >= 0 && n <= MAPPING_CAPACITY && n <= factors, "n outside 0..min(100, factors)");
  for (int32_t j = 0; j < MAPPING_CAPACITY; ++j) {
    if (j < n) {
      check(MAPPING[size_t(j)] >= 1 && MAPPING[size_t(j)] <= factors, "a marker outside the value columns");
    } else {
      check(MAPPING[size_t(j)] == 0, "an entry after the markers is not 0");
    }
  }
  const std::string_view line = first_line(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  std::string_view used = line;
  while (used.ends_with(' ')) used.remove_suffix(1);
  check(int64_t(std::count(used.begin(), used.end(), '\t')) == int64_t(n) + 1,
        "n is not the mapping line's fields less 2");
  char header = ' ';
  char line_names = ' ';
  std::vector<int32_t> numbers(MAPPING_CAPACITY, 0);
  std::vector<read_item> items = {read_item(std::span<char>(&header, 1)), read_item(std::span<char>(&line_names, 1))};
  for (int32_t j = 0; j < n; ++j) items.emplace_back(numbers[size_t(j)]);
  int32_t status = -7;
  list_read_text(line, items, &status);
  check(status == 0, "a mapping line passed that free-form input cannot read");
  check(numbers == MAPPING, "the numbers are not those that free-form input reads from the line");
  check(datarows == ((header == 'Y' || header == 'y') ? rows - 1 : rows), "datarows does not follow the header flag");
  check(factors == ((line_names == 'Y' || line_names == 'y') ? columns - 1 : columns),
        "factors does not follow the line names flag");
  int32_t unit = 0;
  get_unit(unit);
  check(unit == FIRST_FILE_UNIT, "a file left open");
  return 0;
}
