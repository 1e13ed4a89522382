// The older table reader: a header line of names and lines of numbers.
#include "common/readfile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/get_unit.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "runtime/stop.h"

namespace {

// The first value among the tokens that is not a number, for the report:
// `reason` says what is wrong with it.
std::string first_bad_value(std::span<const std::string_view> TOKENS, std::string& reason) {
  reason = "is not a number";
  for (std::string_view token : TOKENS) {
    value_scanner s;
    scanner_start(s, token);
    for (;;) {
      const scanned_value v = scan_value(s);
      if (v.k == scanned_value::kind::end_of_line || v.k == scanned_value::kind::slash) break;
      if (v.k != scanned_value::kind::value) continue;
      float x = 0.0f;
      const int32_t code = v.mark != 0 ? 1 : convert_real(v.text, x);
      if (code == 2) reason = "is a number beyond single precision";
      if (code != 0) return std::string(v.text);
    }
  }
  return std::string();
}

}  // namespace

void readfile(std::string_view FILENAME, int32_t datarows, int32_t columns, std::span<fixed_text<NAME_LENGTH>> HEADER,
              std::span<float> TABLE) {
  const int32_t ncol = std::max(columns, 0);
  const int32_t nrow = std::max(datarows, 0);
  TALVENOR_CHECK(HEADER.size() >= size_t(ncol), "HEADER holds fewer names than the table has columns");
  TALVENOR_CHECK(TABLE.size() >= size_t(int64_t(nrow) * ncol), "TABLE holds fewer values than rows times columns");

  // LINE keeps its tokens from one line to the next: a null value leaves
  // the token of the line before.
  std::vector<fixed_text<NAME_LENGTH>> LINE(static_cast<size_t>(ncol));
  std::vector<std::string_view> TOKENS(static_cast<size_t>(ncol));
  std::vector<read_item> items;
  items.reserve(size_t(ncol));

  int32_t unit = 0;
  get_unit(unit);
  open_by_path(unit, FILENAME);

  for (int32_t c = 1; c <= ncol; ++c) items.emplace_back(HEADER[size_t(c - 1)].span());
  list_read(unit, items);

  items.clear();
  for (int32_t c = 1; c <= ncol; ++c) items.emplace_back(LINE[size_t(c - 1)].span());
  std::vector<read_item> numbers;
  numbers.reserve(size_t(ncol));
  for (int32_t i = 1; i <= nrow; ++i) {
    list_read(unit, items);
    for (int32_t c = 1; c <= ncol; ++c) TOKENS[size_t(c - 1)] = LINE[size_t(c - 1)].view();
    numbers.clear();
    for (int32_t c = 1; c <= ncol; ++c) numbers.emplace_back(TABLE[size_t(int64_t(c - 1) * nrow + (i - 1))]);
    int32_t status = 0;
    list_read_records(TOKENS, numbers, &status);
    if (status < 0)
      fatal(quoted_path(unit_path(unit)) + ", line " + std::to_string(unit_line_number(unit)) + ": fewer than " +
            std::to_string(ncol) + " numbers in data row " + std::to_string(i));
    if (status > 0) {
      std::string reason;
      const std::string bad = first_bad_value(TOKENS, reason);
      fatal(quoted_path(unit_path(unit)) + ", line " + std::to_string(unit_line_number(unit)) + ": " +
            quoted_input(bad) + " in data row " + std::to_string(i) + " " + reason);
    }
  }
  close_unit(unit);
}
