// The data file reader: marker names and marker values of a job.
#include "common/read_tma_data_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/get_unit.h"
#include "common/map_tma_data_file.h"
#include "runtime/input.h"
#include "runtime/io.h"
#include "runtime/output.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

using value_kind = scanned_value::kind;

struct reader_state {
  std::string path;  // for the reports, escaped (printable)
  int32_t unit = 0;
  int32_t columns = 0;
  // Every token up to this one (the last that feeds a marker) must come
  // from the field of its own number, so that values stay under their
  // markers; 0 without markers.
  int32_t last_token = 0;
  bool line_names = false;  // field 1 holds the line names
  bool header = false;      // the line being read is the header line
  // The markers that each value of a line feeds, token t (1-based) owning
  // MARKERS[START[t - 1] .. START[t] - 1]: one conversion per selected
  // value, however many markers select its column.
  std::vector<int32_t> START;
  std::vector<int32_t> MARKERS;
  std::vector<int32_t> VALUE_COLUMN;  // of each token, for the reports
  std::string scratch;                // undoubled quoted values
  // The stamp of the file at its first opening (the scan's), once the file
  // is open: every report on what the file holds compares with it first.
  const file_stamp* opened = nullptr;
  // What the scan saw, when the caller hands it over: then the bytes read
  // are compared with the scan's as well.
  const data_file_scan* scan = nullptr;
};

std::string where(const reader_state& r) {
  return "'" + r.path + "', line " + std::to_string(unit_line_number(r.unit));
}

// Reads what is left of the file, so that all of its bytes have been read
// as the scan read them; false when a read fails on the way.
bool read_the_rest(int32_t unit) {
  std::string_view rest;
  int error = 0;
  while (next_line(unit, rest, &error)) {
  }
  return error == 0;
}

// A report on what the data file holds. A file that was cut short, written
// to or replaced while it was loaded reads as a short line, an early end or
// a bad value that it never held: that the file changed is the report then.
// With the scan at hand the rest of the file is read first, for its bytes
// to be compared with the scan's (a file that cannot be read to its end is
// compared by its stamp alone).
[[noreturn]] void data_fault(const reader_state& r, std::string_view message) {
  if (r.scan != nullptr && read_the_rest(r.unit)) {
    check_data_file_as_scanned(r.unit, *r.scan);
  } else if (r.opened != nullptr) {
    check_data_file_unchanged(r.unit, *r.opened);
  }
  fatal(message);
}

std::string which(const reader_state& r, int32_t token) {
  return "value column " + std::to_string(r.VALUE_COLUMN[size_t(token)]) + " (marker " +
         std::to_string(r.MARKERS[size_t(r.START[size_t(token - 1)])]) + ")";
}

[[noreturn]] void missing_value(const reader_state& r, int32_t token) {
  data_fault(r, where(r) + ": " + which(r, token) + " has no value");
}

bool selected(const reader_state& r, int32_t token) { return r.START[size_t(token - 1)] != r.START[size_t(token)]; }

// What field `field` of a line is, for the reports.
std::string field_name(const reader_state& r, int32_t field) {
  std::string name = "field " + std::to_string(field);
  if (r.line_names && field == 1) return name + " (the line names)";
  if (selected(r, field)) return name + " (" + which(r, field) + ")";
  return name + " (value column " + std::to_string(r.line_names ? field - 1 : field) + ")";
}

// The text of the field that `s` is in, from its start to the next TAB.
std::string_view field_text(const value_scanner& s) {
  const std::string_view line = s.line;
  const size_t end = std::min(line.find('\t', s.pos), line.size());
  return line.substr(s.field_start, end - s.field_start);
}

// A field up to the last selected one that reads as two or more values (a
// blank or a comma inside it, a repeat count) would move every value after
// it one token to the right, under the wrong markers. `s` has just handed
// out the second value of the field.
[[noreturn]] void field_of_several_values(const reader_state& r, const value_scanner& s, int32_t field) {
  const std::string_view text = field_text(s);
  std::string fix;
  if (!r.header && selected(r, field)) {
    fix = "write the number as one value: no blank in it, a decimal point instead of a comma, no repeat count (r*)";
  } else {
    fix = "put the field in quotes ('TMA 1') or remove its blanks and commas";
  }
  data_fault(r, where(r) + ", " + field_name(r, field) + ": " + quoted_input(text) +
                    " reads as more than one value, which would put the values after it under the wrong markers; " +
                    fix);
}

// A field up to the last selected one that holds no value (empty, blanks,
// a lone comma) in a line that has enough values all the same (a field too
// many after it): the values after it would move one token to the left.
[[noreturn]] void field_without_value(const reader_state& r, int32_t field) {
  data_fault(
      r, where(r) + ", " + field_name(r, field) +
             ": the field is empty, which would put the values after it under the wrong markers; give it a value or "
             "remove the TAB too many");
}

// A slash outside quotes ends a line's values (the free-form rule). In a
// data row, a slash in a field up to the last selected one would leave the
// values after it unread (and cut a number such as 1/2 to its first part):
// refused. In the header line it only cuts the names there: the name of its
// own field ends at the slash, and the names after it stay blank, while the
// values are read as usual. So the job goes on, and a note on standard
// error says which field did it and how to keep the names. `s` has just
// handed out the slash.
void field_with_slash(const reader_state& r, const value_scanner& s, int32_t field) {
  const std::string_view text = field_text(s);
  if (r.header) {
    // The field as it would keep its slash, when it can be shown whole.
    const std::string_view name = trimmed(text.substr(std::min(text.find_first_not_of(' '), text.size())));
    const char mark = name.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string example = "'TMA1/A4'";
    if (name.size() <= 40 && printable(name) == name && name.find(mark) == std::string_view::npos)
      example = mark + std::string(name) + mark;
    warning_write(where(r) + ", " + field_name(r, field) + ": the slash in " + quoted_input(text) +
                  " ends the header line (a slash outside quotes ends a line's values): the marker names are cut "
                  "there and blank after it; the values are read as usual. To keep the names, put the field in "
                  "quotes (" +
                  example + ")");
    return;
  }
  std::string fix = selected(r, field) ? "write the number alone, without a slash"
                                       : "put the field in quotes ('TMA1/A4') or remove the slash";
  data_fault(r, where(r) + ", " + field_name(r, field) + ": the slash in " + quoted_input(text) +
                    " ends the line (a slash outside quotes ends a line's values), so the rest of the line would not "
                    "be read; " +
                    fix);
}

// True when `v` is a quoted value of `line` whose quote is never closed: it
// takes the rest of the line (a closed one ends before its closing mark).
bool unclosed_quote(std::string_view line, const scanned_value& v) {
  return v.k == value_kind::value && v.mark != 0 && v.text.data() + v.text.size() == line.data() + line.size();
}

// An empty line (or one of blanks only) gives no field at all. Empty lines
// at the end of a file are a common leftover of an export: the report says
// so, and how many of them end the file, all to be removed. The lines after
// this one are read for that (the check for a change reads them anyway).
[[noreturn]] void empty_line(const reader_state& r, std::string_view line) {
  const int64_t at = unit_line_number(r.unit);
  const bool blank = !line.empty();  // `line` is not valid after the next read
  std::string message = where(r) + ": the line " + (blank ? "holds only blanks" : "is empty");
  int64_t after = 0;
  bool all_empty = true;
  bool any_blank = blank;
  std::string_view next;
  int error = 0;
  while (next_line(r.unit, next, &error)) {
    ++after;
    all_empty = all_empty && trimmed(next).empty();
    any_blank = any_blank || !next.empty();
  }
  const std::string needs = "every line needs the " + std::to_string(r.columns) +
                            (r.columns == 1 ? " field" : " fields") + " of the first line";
  if (error != 0 || !all_empty) data_fault(r, message + ", but " + needs + "; remove the line");
  message += "; ";
  const int64_t count = after + 1;
  const std::string noun = any_blank ? "empty or blank line" : "empty line";
  if (count == 1) {
    message += "the file ends with 1 " + noun + " (line " + std::to_string(at) + "), which is no data row: remove it";
  } else {
    message += "the file ends with " + std::to_string(count) + " " + noun + "s (lines " + std::to_string(at) + " to " +
               std::to_string(at + after) + "), which are no data rows: remove them";
  }
  data_fault(r, message + " (" + needs + ")");
}

// A line that gives fewer than `columns` values. `last` is the line's last
// value and `last_field` its field: a quote that opens it and is never
// closed takes the rest of the line, TABs included, as that one value, and
// that is what the report says then.
[[noreturn]] void short_line(const reader_state& r, std::string_view line, const scanned_value& last,
                             int64_t last_field, int32_t found) {
  if (found == 0 && trimmed(line).empty()) empty_line(r, line);
  const std::string counts = std::to_string(found) + " of " + std::to_string(r.columns) + " fields";
  if (unclosed_quote(line, last)) {
    const std::string_view from_mark = line.substr(size_t(last.text.data() - 1 - line.data()));
    data_fault(r, where(r) + ", " + field_name(r, int32_t(std::min<int64_t>(last_field, r.columns))) + ": the quote " +
                      std::string(1, last.mark) + " that opens " + quoted_input(from_mark) +
                      " is never closed, so the rest of the line reads as one value and the line gives " + counts +
                      "; close the quote, or remove it");
  }
  data_fault(
      r, where(r) + ": " + counts + " found; every line needs as many fields as the first line, none of them empty");
}

// Walks the values of one line, token by token, handing each selected one
// to `take`(token, value). A slash ends the line's values: one in a field
// up to the last selected one is reported (field_with_slash: refused in a
// data row, a note for the header line); the selected tokens that a slash
// leaves out go to `left_out`(token).
//
// Tokens 1..last_token must come one from each TAB-separated field 1..
// last_token, and the token after them from a later field: otherwise the
// last selected field would give its first value only (1,5 read as 1). A
// field that gives several values is reported at once; a field that gives
// none is reported once the line has shown that it does not simply end
// short (a short line keeps its own report).
template <class Take, class LeftOut>
void walk_line(reader_state& r, std::string_view line, Take&& take, LeftOut&& left_out) {
  value_scanner s;
  scanner_start(s, line);
  // A selected value is taken once the next value has shown that its field
  // holds no other, so that a field of several values is reported as such
  // rather than by the value check of its first part.
  int32_t pending = 0;
  scanned_value pending_value;
  auto take_pending = [&] {
    if (pending != 0) take(pending, pending_value);
    pending = 0;
  };
  int32_t t = 0;
  int32_t empty_field = 0;
  scanned_value last;  // the last value, and its field
  int64_t last_field = 0;
  while (t < r.columns) {
    const scanned_value v = scan_value(s);
    if (v.k == value_kind::end_of_line) {
      // An unclosed quote is the reason, before its value's own checks.
      if (!unclosed_quote(line, last)) take_pending();
      short_line(r, line, last, last_field, t);
    }
    last = v;
    last_field = s.tabs + 1;
    if (v.k == value_kind::slash) {
      if (empty_field == 0 && s.tabs + 1 <= r.last_token) field_with_slash(r, s, int32_t(s.tabs + 1));
      break;
    }
    ++t;
    if (t <= r.last_token + 1 && empty_field == 0) {
      const int64_t field = s.tabs + 1;
      if (field < t) field_of_several_values(r, s, int32_t(field));
      if (field > t && t <= r.last_token) empty_field = t;
    }
    take_pending();
    if (empty_field == 0 && selected(r, t)) {
      pending = t;
      pending_value = v;
    }
  }
  if (empty_field != 0) field_without_value(r, empty_field);
  if (t == r.last_token && t == r.columns && t > 0) {
    // The last selected field is the line's last field: one more value
    // from it would be a second value of that field, and a slash in it
    // would cut it.
    const scanned_value v = scan_value(s);
    if ((v.k == value_kind::value || v.k == value_kind::null) && s.tabs + 1 <= t)
      field_of_several_values(r, s, int32_t(s.tabs + 1));
    if (v.k == value_kind::slash && s.tabs + 1 <= t) field_with_slash(r, s, int32_t(s.tabs + 1));
  }
  take_pending();
  for (int32_t u = t + 1; u <= r.columns; ++u)
    if (selected(r, u)) left_out(u);
}

// One real from the whole text of a selected value, by the free-form rules.
// Token `token` is field `token` of the line (walk_line sees to it).
float value_of(reader_state& r, int32_t token, const scanned_value& v) {
  if (v.k == value_kind::null) missing_value(r, token);
  std::string_view text = v.text;
  float x = 0.0f;
  int32_t code = 0;
  if (v.mark != 0 || v.star) {
    // The value's own text read again as free-form input must be one
    // number: a text that gives none (blank, or only a null value or a
    // slash) would leave the real unset, and one that gives more ("2,5",
    // "1 5", "2*7", "1/2") would be cut to its first or last part.
    text = value_text(v, r.scratch);
    code = read_real_cell(text, x);
    if (code < 0) missing_value(r, token);
    if (code == 3) {
      data_fault(r,
                 where(r) + ", " + field_name(r, token) + ": " + (v.mark != 0 ? "the quoted value " : "the value ") +
                     quoted_input(text) +
                     " reads as more than one value, but a value cell must hold exactly one number; write the number "
                     "alone: no blank, slash or repeat count (r*) in it, a decimal point instead of a comma");
    }
  } else {
    code = convert_real(text, x);
  }
  if (code == 1 && unit_line_number(r.unit) == 1 && text.starts_with("\xEF\xBB\xBF")) {
    // Saved with a byte-order mark, which editors do not show: the first
    // value would otherwise be reported as not a number for no visible
    // reason.
    data_fault(
        r,
        where(r) + ": " + quoted_input(text) + " in " + which(r, token) +
            " is not a number: the file starts with a UTF-8 byte-order mark (the bytes EF BB BF); save it without one "
            "(for example: sed '1s/^\\xEF\\xBB\\xBF//' old.tsv > new.tsv)");
  }
  if (code == 1) data_fault(r, where(r) + ": " + quoted_input(text) + " in " + which(r, token) + " is not a number");
  if (code != 0) {
    data_fault(r, where(r) + ": " + quoted_input(text) + " in " + which(r, token) +
                      " is a number beyond single precision (largest magnitude about 3.4e38)");
  }
  return x;
}

}  // namespace

void read_tma_data_file(std::string_view DATAFILENAME, int32_t columns, int32_t rows, int32_t factors, int32_t datarows,
                        std::span<const int32_t> MAPPING, int32_t n, std::span<fixed_text<NAME_LENGTH>> HEADER,
                        std::span<float> RAWDATA, const data_file_scan* scanned) {
  const bool header_line = datarows < rows;
  const int32_t first_value_token = factors < columns ? 2 : 1;
  const int32_t markers = std::max(n, 0);
  const int32_t data_rows = std::max(datarows, 0);

  reader_state r;
  r.path = printable(DATAFILENAME);
  r.line_names = first_value_token == 2;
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
    r.last_token = std::max(r.last_token, int32_t(t));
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
  // The counts were measured on the scanned file; lines of another one
  // would be loaded under them.
  const file_stamp opened = scanned != nullptr ? scanned->stamp : unit_file_stamp(r.unit);
  check_data_file_unchanged(r.unit, opened);
  r.opened = &opened;
  r.scan = scanned;
  std::string_view line;
  // The next line, false at the end of the file; a read error is reported
  // after the check for a change.
  auto read_next = [&] {
    int error = 0;
    const bool got = next_line(r.unit, line, &error);
    if (error != 0)
      data_fault(r, "cannot read '" + r.path + "' after line " + std::to_string(unit_line_number(r.unit)) + ": " +
                        std::strerror(error));
    return got;
  };

  if (header_line) {
    if (!read_next()) data_fault(r, "'" + r.path + "' is empty, where a header line was expected");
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
    r.header = true;
    walk_line(r, line, name, blank);
    r.header = false;
  }

  float* const values = RAWDATA.data();
  for (int32_t i = 1; i <= data_rows; ++i) {
    if (!read_next())
      data_fault(r, "'" + r.path + "' ends after line " + std::to_string(unit_line_number(r.unit)) +
                        ", before data row " + std::to_string(i) + " of " + std::to_string(data_rows));
    auto store = [&](int32_t t, const scanned_value& v) {
      const float x = value_of(r, t, v);
      for (int32_t k = r.START[size_t(t - 1)]; k < r.START[size_t(t)]; ++k)
        values[marker_cell(data_rows, i, r.MARKERS[size_t(k)])] = x;
    };
    walk_line(r, line, store, [&](int32_t t) { missing_value(r, t); });
  }
  if (scanned != nullptr) {
    // The values may be used only when this reading saw the bytes that the
    // scan counted: the scan read the file to its end, and so does the load
    // (a file as scanned has nothing after its last data row).
    while (read_next()) {
    }
    check_data_file_as_scanned(r.unit, *scanned);
  } else {
    check_data_file_unchanged(r.unit, opened);
  }
  close_unit(r.unit);
}
