// Fuzz target: the data file reader on a small mapping.
//
// Input: byte 0 chooses the mapping line (header line or not, line names or
// not, and which of the value columns 1..3 are markers, a column twice
// included); the rest is the data file. A data file that does not fit ends
// the job with a runtime error report (exit status 2) or, when the mapping
// does not fit it, cancels the job (exit status 1); both are normal
// outcomes. A file that is read must give every marker the value of its own
// field: wherever that field is a plain number (no quote, comma, star,
// slash) and no quote stands before it in its line, the marker's value is
// that number, bit for bit. So a value that lands under the wrong marker is
// a finding.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/constants.h"
#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "common/read_tma_data_file.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "data_reader_fuzz: %s\n", what);
    std::abort();
  }
}

// The lines as the reader sees them: split at line feeds, one carriage
// return before a line feed dropped, a last line without one kept.
std::vector<std::string_view> lines_of(std::string_view file) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < file.size()) {
    size_t end = file.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(file.substr(start));
      break;
    }
    std::string_view line = file.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Field f (from 1) of a line split at every TAB; empty when there is none.
std::string_view field_of(std::string_view line, int32_t f) {
  size_t start = 0;
  for (int32_t k = 1; k < f; ++k) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::string_view();
    start = tab + 1;
  }
  const size_t end = line.find('\t', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const bool header = (choice & 1) != 0;
  const bool line_names = (choice & 2) != 0;
  static const char* const MARKERS[] = {"1", "2\t1", "3\t1", "1\t2\t3", "2\t2", "3", "1\t3\t2", "2\t3"};
  std::string mapping =
      std::string(header ? "Y" : "N") + "\t" + (line_names ? "Y" : "N") + "\t" + MARKERS[(choice >> 2) & 7] + "\n";
  const std::string data_path = fuzz_folder() + "/data.tsv";
  const std::string map_path = fuzz_folder() + "/map.tsv";
  fuzz_write_file(data_path, data + 1, size - 1);
  fuzz_write_file(map_path, reinterpret_cast<const uint8_t*>(mapping.data()), mapping.size());

  int32_t columns = 0, rows = 0, factors = 0, datarows = 0, n = 0;
  std::vector<int32_t> MAPPING(MAPPING_CAPACITY, 0);
  std::vector<fixed_text<NAME_LENGTH>> HEADER;
  std::vector<float> RAWDATA;
  try {
    map_tma_data_file(data_path, map_path, columns, rows, factors, datarows, MAPPING, n);
    HEADER.assign(size_t(n), fixed_text<NAME_LENGTH>("unset"));
    RAWDATA.assign(size_t(std::max(datarows, 0)) * size_t(n), -12345.0f);
    read_tma_data_file(data_path, columns, rows, factors, datarows, MAPPING, n, HEADER, RAWDATA);
  } catch (const fuzz_ending& e) {
    check(e.status == 1 || e.status == 2, "an ending other than a cancel or a runtime error report");
    for (char c : e.message) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a control byte in a report");
    int32_t unit = 0;
    get_unit(unit);
    check(unit == FIRST_FILE_UNIT, "a file left open after the job ended");
    return 0;
  }
  int32_t unit = 0;
  get_unit(unit);
  check(unit == FIRST_FILE_UNIT, "a file left open");

  // Every plain number stands under its own marker.
  const std::vector<std::string_view> lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  check(int64_t(lines.size()) == rows, "the scan counted the lines wrongly");
  for (int32_t i = 1; i <= datarows; ++i) {
    const std::string_view line = lines[size_t(i - 1 + (header ? 1 : 0))];
    for (int32_t j = 1; j <= n; ++j) {
      const int32_t f = MAPPING[size_t(j - 1)] + (line_names ? 1 : 0);
      // A quoted value may hold TABs, so that the fields of the line are no
      // longer those between TABs: such lines are left to the reader.
      std::string_view text = field_of(line, f);
      const size_t end = text.data() == nullptr ? line.size() : size_t(text.data() - line.data()) + text.size();
      if (line.substr(0, end).find_first_of("'\"") != std::string_view::npos) continue;
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
      if (text.find_first_of("'\",*/ ") != std::string_view::npos) continue;
      float expected = 0.0f;
      check(convert_real(text, expected) == 0, "a marker read from a field that is no number");
      const float got = RAWDATA[size_t(marker_cell(datarows, i, j))];
      check(std::memcmp(&got, &expected, sizeof got) == 0 || (std::isnan(got) && std::isnan(expected)),
            "a marker holds another field's value");
    }
  }
  return 0;
}
