// The data file reader: marker names and marker values of a job.
#include "common/read_tma_data_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/get_unit.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "runtime/stop.h"

namespace {

using value_kind = scanned_value::kind;

struct reader_state {
  std::string path;  // for the reports
  int32_t unit = 0;
  int32_t columns = 0;
  // The markers that each value of a line feeds, token t (1-based) owning
  // MARKERS[START[t - 1] .. START[t] - 1]: one conversion per selected
  // value, however many markers select its column.
  std::vector<int32_t> START;
  std::vector<int32_t> MARKERS;
  std::vector<int32_t> VALUE_COLUMN;  // of each token, for the reports
  std::string scratch;                // undoubled quoted values
};

std::string where(const reader_state& r) {
  return "'" + r.path + "', line " + std::to_string(unit_line_number(r.unit));
}

[[noreturn]] void short_line(const reader_state& r, int32_t found) {
  fatal(where(r) + ": " + std::to_string(found) + " of " + std::to_string(r.columns) +
        " fields found; every line needs as many fields as the first line, none of them empty");
}

std::string which(const reader_state& r, int32_t token) {
  return "value column " + std::to_string(r.VALUE_COLUMN[size_t(token)]) + " (marker " +
         std::to_string(r.MARKERS[size_t(r.START[size_t(token - 1)])]) + ")";
}

[[noreturn]] void missing_value(const reader_state& r, int32_t token) {
  fatal(where(r) + ": " + which(r, token) + " has no value");
}

bool selected(const reader_state& r, int32_t token) { return r.START[size_t(token - 1)] != r.START[size_t(token)]; }

// Walks the values of one line, token by token, handing each selected one
// to `take`(token, value). A slash ends the line's values; the selected
// tokens it leaves out go to `left_out`(token).
template <class Take, class LeftOut>
void walk_line(reader_state& r, std::string_view line, Take&& take, LeftOut&& left_out) {
  value_scanner s;
  scanner_start(s, line);
  int32_t t = 0;
  while (t < r.columns) {
    const scanned_value v = scan_value(s);
    if (v.k == value_kind::end_of_line) short_line(r, t);
    if (v.k == value_kind::slash) break;
    ++t;
    if (selected(r, t)) take(t, v);
  }
  for (int32_t u = t + 1; u <= r.columns; ++u)
    if (selected(r, u)) left_out(u);
}

// One real from the whole text of a selected value, by the free-form rules.
float value_of(reader_state& r, int32_t token, const scanned_value& v) {
  if (v.k == value_kind::null) missing_value(r, token);
  std::string_view text = v.text;
  scanned_value number = v;
  if (v.mark != 0 || v.star) {
    // The value's own text read again as free-form input: its first value
    // is the number. A text that gives none (blank), or only a null value
    // or a slash, would leave the real unset, so it holds no value.
    text = value_text(v, r.scratch);
    value_scanner s;
    scanner_start(s, text);
    number = scan_value(s);
    if (number.k != value_kind::value) missing_value(r, token);
  }
  float x = 0.0f;
  if (number.mark != 0 || convert_real(number.text, x) != 0)
    fatal(where(r) + ": '" + std::string(text) + "' in " + which(r, token) + " is not a number");
  return x;
}

}  // namespace

void read_tma_data_file(std::string_view DATAFILENAME, int32_t columns, int32_t rows, int32_t factors, int32_t datarows,
                        std::span<const int32_t> MAPPING, int32_t n, std::span<fixed_text<NAME_LENGTH>> HEADER,
                        std::span<float> RAWDATA) {
  const bool header_line = datarows < rows;
  const int32_t first_value_token = factors < columns ? 2 : 1;
  const int32_t markers = std::max(n, 0);
  const int32_t data_rows = std::max(datarows, 0);

  reader_state r;
  r.path = std::string(trimmed(DATAFILENAME));
  r.columns = std::max(columns, 0);
  TALVENOR_CHECK(MAPPING.size() >= size_t(markers), "MAPPING holds fewer entries than there are markers");
  TALVENOR_CHECK(HEADER.size() >= size_t(markers), "HEADER holds fewer names than there are markers");
  TALVENOR_CHECK(RAWDATA.size() >= size_t(int64_t(data_rows) * markers),
                 "RAWDATA holds fewer values than data rows times markers");

  // The markers of each token, gathered by a count and a placement pass.
  r.START.assign(size_t(r.columns) + 1, 0);
  r.VALUE_COLUMN.assign(size_t(r.columns) + 1, 0);
  std::vector<int32_t> TOKEN(static_cast<size_t>(markers));
  for (int32_t j = 1; j <= markers; ++j) {
    const int32_t c = MAPPING[size_t(j - 1)];
    // In 64 bits: the largest column numbers must not overflow.
    const int64_t t = int64_t(c) + first_value_token - 1;
    if (c < 1 || c > factors || t > r.columns)
      fatal("marker " + std::to_string(j) + " selects value column " + std::to_string(c) + ", but '" + r.path +
            "' has the value columns 1.." + std::to_string(std::min(factors, r.columns - first_value_token + 1)));
    TOKEN[size_t(j - 1)] = int32_t(t);
    r.VALUE_COLUMN[size_t(t)] = c;
    ++r.START[size_t(t)];
  }
  for (int32_t t = 1; t <= r.columns; ++t) r.START[size_t(t)] += r.START[size_t(t - 1)];
  r.MARKERS.assign(size_t(markers), 0);
  {
    std::vector<int32_t> fill(r.START.begin(), r.START.end() - 1);
    for (int32_t j = 1; j <= markers; ++j) {
      const int32_t t = TOKEN[size_t(j - 1)];
      r.MARKERS[size_t(fill[size_t(t - 1)]++)] = j;
    }
  }

  get_unit(r.unit);
  open_by_path(r.unit, DATAFILENAME);
  std::string_view line;

  if (header_line) {
    if (!next_line(r.unit, line)) fatal("'" + r.path + "' is empty, where a header line was expected");
    auto name = [&](int32_t t, const scanned_value& v) {
      for (int32_t k = r.START[size_t(t - 1)]; k < r.START[size_t(t)]; ++k) {
        std::span<char> h = HEADER[size_t(r.MARKERS[size_t(k)] - 1)].span();
        if (v.k == value_kind::null) {
          std::fill(h.begin(), h.end(), ' ');
        } else {
          value_copy(v, h);
        }
      }
    };
    auto blank = [&](int32_t t) {
      for (int32_t k = r.START[size_t(t - 1)]; k < r.START[size_t(t)]; ++k)
        HEADER[size_t(r.MARKERS[size_t(k)] - 1)] = std::string_view();
    };
    walk_line(r, line, name, blank);
  }

  float* const values = RAWDATA.data();
  for (int32_t i = 1; i <= data_rows; ++i) {
    if (!next_line(r.unit, line))
      fatal("'" + r.path + "' ends after line " + std::to_string(unit_line_number(r.unit)) + ", before data row " +
            std::to_string(i) + " of " + std::to_string(data_rows));
    auto store = [&](int32_t t, const scanned_value& v) {
      const float x = value_of(r, t, v);
      for (int32_t k = r.START[size_t(t - 1)]; k < r.START[size_t(t)]; ++k)
        values[marker_cell(data_rows, i, r.MARKERS[size_t(k)])] = x;
    };
    walk_line(r, line, store, [&](int32_t t) { missing_value(r, t); });
  }
  close_unit(r.unit);
}
