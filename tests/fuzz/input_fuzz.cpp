// Fuzz target: free-form input of texts, integers and reals, the value
// scanner under it, and the escaping of texts for messages.
//
// Input: byte 0 chooses the kinds of up to four items (two bits each:
// text, integer, real, text); the rest is the input, whose lines (split at
// line feeds) are read as one statement. Checked beyond "no crash":
//   - every value the scanner hands out lies within its line, and its field
//     (TABs passed, field start) agrees with the line;
//   - convert_integer agrees with a plain reading of sign and digits;
//   - convert_real agrees bit for bit with the C library's correctly rounded
//     conversion wherever that gives a normal single or zero; a number
//     beyond single precision is one that the library takes as infinite;
//   - printable leaves no control byte and can be undone;
//   - a value cell that read_real_cell takes is one real of free-form input
//     with nothing after it: a statement of two reals reads the same value
//     and meets the end; a null, a slash or a second value is refused.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/input.h"
#include "runtime/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "input_fuzz: %s\n", what);
    std::abort();
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void check_real_cell(std::string_view t) {
  float cell = 12345.0f;
  const int32_t code = read_real_cell(t, cell);
  check(code >= -1 && code <= 3, "read_real_cell: status outside -1..3");
  float first = 12345.0f;
  float second = 12345.0f;
  int32_t status = 99;
  list_read_text(t, {first, second}, &status);
  if (code == 0) {
    check(status == -1, "read_real_cell took a text of more than one value");
    check(std::memcmp(&cell, &first, sizeof cell) == 0, "read_real_cell: not the value free-form input reads");
  } else {
    check(cell == 12345.0f, "read_real_cell set the value of a refused cell");
    // Exactly one real and then the end would have been taken.
    check(!(status == -1 && first != 12345.0f), "read_real_cell refused a text of exactly one real");
  }
}

void check_integer(std::string_view t) {
  int32_t got = 12345;
  const int32_t code = convert_integer(t, got);
  size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
  bool digits = i < t.size();
  for (size_t k = i; k < t.size(); ++k) digits = digits && is_digit(t[k]);
  if (!digits) {
    check(code == 1 && got == 12345, "convert_integer took a text that is no integer");
    return;
  }
  // The value in a wider type, stopping once it is out of range anyway.
  int64_t m = 0;
  for (size_t k = i; k < t.size() && m <= (int64_t(1) << 32); ++k) m = m * 10 + (t[k] - '0');
  if (t[0] == '-') m = -m;
  const bool fits = m >= INT32_MIN && m <= INT32_MAX;
  check(code == (fits ? 0 : 1), "convert_integer: wrong status");
  check(!fits || got == int32_t(m), "convert_integer: wrong value");
}

// The number grammar of free-form input, checked apart from the converter.
bool real_form(std::string_view t, std::string& c_form) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  c_form = std::string(t);
  if (i < t.size()) {
    const char e = t[i];
    if (e != 'e' && e != 'E' && e != 'd' && e != 'D') return false;
    c_form[i] = 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size()) return false;
    while (i < t.size())
      if (!is_digit(t[i++])) return false;
  }
  return true;
}

void check_real(std::string_view t) {
  float got = 12345.0f;
  const int32_t code = convert_real(t, got);
  std::string c_form;
  if (!real_form(t, c_form)) {
    // Only the words are numbers besides the digit forms.
    std::string_view w = t;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) w.remove_prefix(1);
    std::string lower(w);
    for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const bool word = lower == "inf" || lower == "infinity" || lower == "nan";
    check(code == (word ? 0 : 1), "convert_real: wrong status for a text without digits");
    if (!word) check(got == 12345.0f, "convert_real changed its item on a bad number");
    return;
  }
  errno = 0;
  const float reference = std::strtof(c_form.c_str(), nullptr);
  if (std::isinf(reference)) {
    check(code == 2 && got == 12345.0f, "convert_real: a number beyond single precision not told as such");
    return;
  }
  check(code == 0, "convert_real refused a number in range");
  if (std::fabs(reference) >= std::numeric_limits<float>::min()) {
    check(std::memcmp(&got, &reference, sizeof got) == 0, "convert_real: not the correctly rounded single");
  } else {
    // Below the normal range: the exact subnormal or a zero of its sign.
    check(got == reference || got == 0.0f, "convert_real: a tiny number gave something else");
    check(std::signbit(got) == (t[0] == '-'), "convert_real: a tiny number lost its sign");
  }
}

// Undoes printable: \\ and \xNN.
std::string unescape(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '\\') {
      out.push_back(p[i]);
      continue;
    }
    check(i + 1 < p.size(), "printable: a lone backslash");
    if (p[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
      continue;
    }
    check(p[i + 1] == 'x' && i + 3 < p.size(), "printable: a cut escape");
    out.push_back(char(std::stoi(std::string(p.substr(i + 2, 2)), nullptr, 16)));
    i += 3;
  }
  return out;
}

void check_printable(std::string_view text) {
  const std::string p = printable(text);
  for (char c : p) {
    const unsigned char b = static_cast<unsigned char>(c);
    check(b >= 0x20 && b != 0x7f, "printable left a control byte");
  }
  check(p.find("\xc2\x80") == std::string::npos && p.find("\xc2\x9b") == std::string::npos,
        "printable left an 8-bit control");
  check(unescape(p) == text, "printable cannot be undone");
}

// Walks every value of every line and checks where the scanner says it is.
void check_scanner(const std::vector<std::string_view>& lines) {
  value_scanner s;
  scanner_start(s, lines.empty() ? std::string_view() : lines[0]);
  for (size_t l = 0; l < lines.size(); ++l) {
    if (l > 0) scanner_next_line(s, lines[l]);
    const std::string_view line = lines[l];
    int64_t last_tabs = 0;
    for (int count = 0;; ++count) {
      // A repeat count may hand out up to 2^31 copies: enough of them.
      if (count == 10000) return;
      const scanned_value v = scan_value(s);
      if (v.k == scanned_value::kind::end_of_line) break;
      if (v.k == scanned_value::kind::slash) return;
      check(s.pos <= line.size(), "scanner position beyond its line");
      check(s.tabs >= last_tabs, "field count went back");
      last_tabs = s.tabs;
      check(s.field_start <= line.size(), "field start beyond its line");
      check(s.field_start == 0 ? s.tabs == 0 : line[s.field_start - 1] == '\t', "field start not after a TAB");
      int64_t tabs_before = 0;
      for (size_t k = 0; k < s.field_start; ++k) tabs_before += line[k] == '\t';
      check(s.tabs <= tabs_before, "more TABs counted than the line has");
      if (v.k == scanned_value::kind::value) {
        check(v.text.data() >= line.data() && v.text.data() + v.text.size() <= line.data() + line.size(),
              "a value outside its line");
        std::string scratch;
        const std::string_view text = value_text(v, scratch);
        char item[12];
        value_copy(v, item);
        check(std::string_view(item, std::min<size_t>(12, text.size())) == text.substr(0, 12),
              "value_copy and value_text disagree");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kinds = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string_view> lines;
  for (size_t start = 0;;) {
    const size_t end = input.find('\n', start);
    lines.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  // One statement over all lines, with a status, into items of the chosen kinds.
  std::string texts[4];
  int32_t integers[4] = {};
  float reals[4] = {};
  std::vector<read_item> items;
  for (int k = 0; k < 4; ++k) {
    texts[k].assign(size_t(3 + 3 * k), '#');
    switch ((kinds >> (2 * k)) & 3) {
      case 1:
        items.emplace_back(integers[k]);
        break;
      case 2:
        items.emplace_back(reals[k]);
        break;
      default:
        items.emplace_back(std::span<char>(texts[k]));
    }
  }
  int32_t status = 99;
  list_read_records(lines, items, &status);
  check(status >= -1 && status <= 1, "list_read_records: status outside -1..1");
  list_read_text(lines[0], items, &status);
  check(status >= -1 && status <= 1, "list_read_text: status outside -1..1");

  // Without a status a failure is a runtime error report.
  try {
    list_read_text(lines[0], items);
  } catch (const fuzz_ending& e) {
    check(e.status == 2, "list_read_text ended otherwise than by a runtime error report");
    for (char c : e.message) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "a control byte in a report");
  }

  check_scanner(lines);
  for (std::string_view line : lines) check_real_cell(line);
  for (std::string_view line : lines) {
    check_integer(line);
    check_real(line);
    check_printable(line);
  }
  return 0;
}
