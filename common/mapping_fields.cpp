// How the values of the mapping line fall on its TAB-separated fields.
#include "common/mapping_fields.h"

#include <algorithm>
#include <vector>

#include "runtime/input.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

using value_kind = scanned_value::kind;

// What the reading of the mapping line took from one field.
struct field_tally {
  int64_t taken = 0;   // values the reading took, null values included
  int64_t nulls = 0;   // of them null values
  int64_t unread = 0;  // values after the reading's end (copies of a repeat count too)
  bool slash = false;  // a slash here ended the reading before its last value
};

// The tallies of fields 1..fields (index 0 unused), and the last field that
// the reading took a value from or that ended it with a slash.
struct field_walk {
  std::vector<field_tally> tally;
  int32_t end_field = 0;
};

// The values of `line` as list_read_text hands them to 2 + n items, each
// put down to the field it starts in (1 + the TABs before it, as
// csv_value_count counts them: a TAB inside a quoted value counts too).
field_walk walk_values(std::string_view line, int32_t fields, int32_t n) {
  field_walk w;
  w.tally.assign(size_t(fields) + 1, field_tally{});
  const int64_t wanted = int64_t(n) + 2;
  int64_t item = 0;
  size_t counted = 0;  // the TABs before this position are in `tabs`
  int32_t tabs = 0;
  auto field_of = [&](size_t at) {
    for (; counted < at && counted < line.size(); ++counted)
      if (line[counted] == '\t') ++tabs;
    return std::min(tabs + 1, fields);
  };
  value_scanner s;
  scanner_start(s, line);
  for (;;) {
    const scanned_value v = scan_value(s);
    if (v.k == value_kind::end_of_line) break;
    // A value starts at its text (a quoted one at its mark); a null value
    // and a slash end just before the scanner's position.
    const size_t at =
        v.k == value_kind::value ? size_t(v.text.data() - line.data()) - (v.mark != 0 ? 1 : 0) : s.pos - 1;
    const int32_t field = field_of(at);
    field_tally& t = w.tally[size_t(field)];
    if (v.k == value_kind::slash) {
      if (item < wanted) {
        t.slash = true;
        w.end_field = field;
      }
      break;
    }
    // A repeat count's copies at once: there may be billions of them.
    const int64_t copies = 1 + int64_t(s.repeat_left);
    s.repeat_left = 0;
    const int64_t taken = std::clamp<int64_t>(wanted - item, 0, copies);
    t.taken += taken;
    if (v.k == value_kind::null) t.nulls += taken;
    t.unread += copies - taken;
    if (taken > 0) w.end_field = field;
    item += copies;
  }
  return w;
}

// The text of each field, without the blanks around it.
std::vector<std::string_view> field_texts(std::string_view line) {
  std::vector<std::string_view> texts;
  const std::string_view used = trimmed(line);
  size_t start = 0;
  for (;;) {
    const size_t tab = used.find('\t', start);
    std::string_view text = used.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    texts.push_back(trimmed(text));
    if (tab == std::string_view::npos) return texts;
    start = tab + 1;
  }
}

std::string count_of(int64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// What a field that gave something says, or "" for one that gave exactly
// one value, not a null value, and holds no other.
std::string field_clauses(const field_tally& t) {
  std::string out;
  auto add = [&](const std::string& clause) { out += (out.empty() ? "" : " and ") + clause; };
  if (t.taken >= 2) {
    std::string nulls;
    if (t.nulls == 1) nulls = " (one of them a null value)";
    if (t.nulls > 1) nulls = " (" + std::to_string(t.nulls) + " of them null values)";
    add("gives " + count_of(t.taken, "value") + nulls);
  } else if (t.nulls == 1) {
    add("gives a null value, no number");
  }
  if (t.unread > 0)
    add("holds " + std::to_string(t.unread) + (t.unread == 1 ? " more value that is" : " more values that are") +
        " not read");
  if (t.slash) add(std::string(t.taken > 0 ? "then " : "") + "ends the reading with a slash");
  return out;
}

}  // namespace

std::string mapping_fields_note(std::string_view line, int32_t fields, int32_t n, std::span<const int32_t> MAPPING) {
  TALVENOR_CHECK(MAPPING.size() >= size_t(std::max(n, 0)), "MAPPING holds fewer entries than there are markers");
  if (fields < 1) return std::string();
  const field_walk w = walk_values(line, fields, n);
  const std::vector<std::string_view> texts = field_texts(line);
  auto text_of = [&](int32_t f) { return size_t(f) <= texts.size() ? texts[size_t(f - 1)] : std::string_view(); };
  auto gives_nothing = [&](int32_t f) { return w.tally[size_t(f)].taken == 0 && !w.tally[size_t(f)].slash; };
  // Past the reading's end, a field that holds something is not read.
  auto not_read = [&](int32_t f) { return f > w.end_field && !text_of(f).empty(); };
  std::string parts;
  auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
  for (int32_t f = 1; f <= fields; ++f) {
    const std::string name = "field " + std::to_string(f) + " (" + quoted_input(text_of(f)) + ") ";
    if (gives_nothing(f)) {
      // Neighbours that give nothing alike are told as one run.
      int32_t last = f;
      while (last < fields && gives_nothing(last + 1) && not_read(last + 1) == not_read(f)) ++last;
      if (last == f) {
        add(name + (not_read(f) ? "is not read" : "gives no value"));
      } else {
        add("fields " + std::to_string(f) + " to " + std::to_string(last) +
            (not_read(f) ? " are not read" : " give no value"));
      }
      f = last;
      continue;
    }
    const std::string clauses = field_clauses(w.tally[size_t(f)]);
    if (!clauses.empty()) add(name + clauses);
  }
  if (parts.empty()) return std::string();
  std::string note = "the mapping line's fields do not give one value each: " + parts + ". ";
  if (n >= 1) {
    note += "The values are read from the whole line, not field by field, so ";
    if (n == 1) {
      note += "marker 1 has value column " + std::to_string(MAPPING[0]);
    } else {
      note += "markers 1 " + std::string(n == 2 ? "and" : "to") + " " + std::to_string(n) + " have the value columns ";
      for (int32_t j = 1; j <= n; ++j)
        note += (j == 1 ? "" : j == n ? " and " : ", ") + std::to_string(MAPPING[size_t(j - 1)]);
    }
    note += ". ";
  }
  return note + "Write one number per field, with a TAB between the fields";
}
