// Fuzz target: the mapping line, read and checked against a small data file.
//
// Input: byte 0 chooses the data file's number of fields (1..16, a header
// line and two data rows); the rest is the mapping file. A mapping that
// does not fit cancels the job (exit status 1), which is a normal outcome;
// anything else that ends the job is a finding. A mapping that passes must
// describe the data file: n markers within 0..100, each on a value column
// 1..factors, the entries after n zero, the sizes those of the file; and it
// must take marker j's number from field j + 2 of the mapping line, which
// holds its digits (every field reads as exactly one value).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "runtime/io.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mapping_fuzz: %s\n", what);
    std::abort();
  }
}

// The TAB-separated fields of the mapping file's first line as the reader
// sees it: without its line feed, a carriage return just before that, and
// trailing blanks.
std::vector<std::string_view> first_line_fields(std::string_view file) {
  std::string_view line = file.substr(0, file.find('\n'));
  if (line.size() < file.size() && line.ends_with('\r')) line.remove_suffix(1);
  while (line.ends_with(' ')) line.remove_suffix(1);
  std::vector<std::string_view> fields;
  for (size_t tab = line.find('\t'); tab != std::string_view::npos; tab = line.find('\t')) {
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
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
  const std::vector<std::string_view> field =
      first_line_fields(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  check(field.size() == size_t(n) + 2, "n is not the mapping line's fields less 2");
  for (int32_t j = 1; j <= n; ++j)
    check(field[size_t(j) + 1].find(std::to_string(MAPPING[size_t(j - 1)])) != std::string_view::npos,
          "a marker's number is not in its own field");
  int32_t unit = 0;
  get_unit(unit);
  check(unit == FIRST_FILE_UNIT, "a file left open");
  return 0;
}
