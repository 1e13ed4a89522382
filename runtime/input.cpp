// Free-form input from a unit or from a text, and the value scanner under it.
#include "runtime/input.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "runtime/io.h"
#include "runtime/stop.h"
#include "runtime/text.h"

namespace {

using value_kind = scanned_value::kind;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Characters that end an unquoted value.
constexpr std::array<bool, 256> make_value_ends() {
  std::array<bool, 256> t{};
  t[size_t(' ')] = t[size_t('\t')] = t[size_t(',')] = t[size_t('/')] = true;
  return t;
}
constexpr std::array<bool, 256> VALUE_ENDS = make_value_ends();

bool ends_value(char c) { return VALUE_ENDS[static_cast<unsigned char>(c)]; }

// Position of the first character at or after `i` that ends an unquoted
// value (or the line's end); `star` tells whether a '*' stands before it.
// Eight characters at a time while eight are left: a byte equal to a
// wanted character is flagged by the zero-byte test on x XOR the repeated
// character; the lowest flagged byte is always a true one.
size_t value_end(std::string_view line, size_t i, bool& star) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGHS = 0x8080808080808080ull;
  auto flag = [](uint64_t x, char c) {
    const uint64_t y = x ^ (ONES * uint8_t(c));
    return (y - ONES) & ~y & HIGHS;
  };
  const size_t n = line.size();
  star = false;
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      uint64_t x = 0;
      std::memcpy(&x, line.data() + i, 8);
      const uint64_t ends = flag(x, ' ') | flag(x, '\t') | flag(x, ',') | flag(x, '/');
      const uint64_t stars = flag(x, '*');
      if (ends != 0) {
        const uint64_t first = ends & (~ends + 1);
        star = star || (stars & (first - 1)) != 0;
        return i + size_t(std::countr_zero(ends)) / 8;
      }
      star = star || stars != 0;
      i += 8;
    }
  }
  while (i < n && !ends_value(line[i])) {
    star = star || line[i] == '*';
    ++i;
  }
  return i;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view lower_word) {
  if (a.size() != lower_word.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower_word[i]) return false;
  return true;
}

// The value that starts at line[i] (quoted or not); advances s.pos past it.
scanned_value take_value(value_scanner& s, size_t i) {
  const std::string_view line = s.line;
  const size_t n = line.size();
  scanned_value v;
  v.k = value_kind::value;
  const char c = line[i];
  if (c == '\'' || c == '"') {
    v.mark = c;
    size_t k = i + 1;
    for (;;) {
      size_t q = line.find(c, k);
      if (q == std::string_view::npos) {
        // Not closed: the quoted text ends with its line.
        v.text = line.substr(i + 1);
        s.pos = n;
        return v;
      }
      if (q + 1 < n && line[q + 1] == c) {
        v.doubled = true;
        k = q + 2;
        continue;
      }
      v.text = line.substr(i + 1, q - (i + 1));
      s.pos = q + 1;
      return v;
    }
  }
  const size_t k = value_end(line, i, v.star);
  v.text = line.substr(i, k - i);
  s.pos = k;
  return v;
}

// A real's body after its sign, read in one pass: digits with an optional
// point (at least one digit), then an optional exponent (E or D, optional
// sign, digits). The digits are gathered into `m` (exact while there are
// at most 19 of them), and the value is m * 10^e.
struct real_parts {
  uint64_t m = 0;
  int32_t digits = 0;
  int64_t e = 0;
  size_t exponent_at = std::string_view::npos;
};

bool parse_real(std::string_view t, real_parts& p) {
  const char* c = t.data();
  const char* const end = c + t.size();
  uint64_t m = 0;
  const char* start = c;
  while (c < end && unsigned(*c - '0') < 10) m = m * 10 + unsigned(*c++ - '0');
  int64_t fraction = 0;
  if (c < end && *c == '.') {
    const char* f = ++c;
    while (c < end && unsigned(*c - '0') < 10) m = m * 10 + unsigned(*c++ - '0');
    fraction = c - f;
    start += 1;  // the point is no digit
  }
  p.m = m;
  p.digits = int32_t(std::min<int64_t>(c - start, 1000));
  p.e = -fraction;
  if (p.digits == 0) return false;
  if (c == end) return true;
  const char letter = lower(*c);
  if (letter != 'e' && letter != 'd') return false;
  p.exponent_at = size_t(c - t.data());
  ++c;
  bool minus = false;
  if (c < end && (*c == '+' || *c == '-')) minus = *c++ == '-';
  if (c == end) return false;
  int64_t x = 0;
  for (; c < end; ++c) {
    if (unsigned(*c - '0') >= 10) return false;
    if (x < 100000) x = x * 10 + (*c - '0');
  }
  p.e += minus ? -x : x;
  return true;
}

// The common short numbers without a library call. With at most 19 digits,
// m below 2^53 and a power of ten up to 22, m and 10^e are exact doubles, so one double operation rounds m * 10^e
// correctly to double. Rounding that double to single precision gives the correctly rounded single, except when the
// double landed exactly halfway between two singles: then the exact value may lie on either side, and the caller takes
// the full conversion.
bool fast_real(const real_parts& p, bool negative, float& value) {
  static constexpr double POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (p.digits > 19 || p.m > (uint64_t(1) << 53) || p.e < -22 || p.e > 22) return false;
  const double d = p.e < 0 ? double(p.m) / POWERS[-p.e] : double(p.m) * POWERS[p.e];
  // Outside the normal single range the double's low bits say nothing about
  // single rounding.
  if (d != 0.0 && (d < 1.1754943508222875e-38 || d > 3.4028234663852886e38)) return false;
  // Halfway between two singles: the 29 bits below a single's 24-bit
  // significand are exactly 1000...0.
  uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  if ((bits & ((uint64_t(1) << 29) - 1)) == (uint64_t(1) << 28)) return false;
  const float f = float(d);
  value = negative ? -f : f;
  return true;
}

// Correctly rounded conversion of a checked number written with an 'e'
// exponent (or none); `text` may start with '-'. Values too small for
// single precision become a zero of their sign; too large ones give 2.
int32_t to_float(std::string_view text, float& value) {
  float x = 0.0f;
  auto r = std::from_chars(text.data(), text.data() + text.size(), x);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
    value = x;
    return 0;
  }
  if (r.ec != std::errc::result_out_of_range) return 1;
  // Out of range: tell underflow from overflow by the wider double.
  std::string copy(text);
  const double d = std::strtod(copy.c_str(), nullptr);
  if (std::fabs(d) >= 1.0) return 2;
  value = text.front() == '-' ? -0.0f : 0.0f;
  return 0;
}

// Stores one value into one item: 0, 1 for a bad number, 2 for a number
// beyond single precision.
int32_t store(const read_item& item, const scanned_value& v) {
  switch (item.k) {
    case read_item::kind::character:
      value_copy(v, item.text);
      return 0;
    case read_item::kind::integer:
      if (v.mark != 0) return 1;
      return convert_integer(v.text, *item.ivalue);
    case read_item::kind::real:
      if (v.mark != 0) return 1;
      return convert_real(v.text, *item.rvalue);
  }
  return 1;
}

struct statement_failure {
  std::string bad_value;  // the offending value of a bad number
  read_item::kind bad_kind = read_item::kind::character;
  int32_t code = 0;  // what store returned for it
};

// What was wrong with a bad value, for the runtime error report.
std::string bad_value_report(const statement_failure& why) {
  std::string what = quoted_input(why.bad_value);
  if (why.code == 2) return what + " is a number beyond single precision";
  switch (why.bad_kind) {
    case read_item::kind::integer:
      return what + " is not an integer";
    case read_item::kind::real:
      return what + " is not a real number";
    case read_item::kind::character:
      break;
  }
  return what + " is not a text";
}

// Fills `items` from the scanner, asking `more` for further lines. Returns
// 0, -1 (the input ended) or 1 (bad number, described in `why`).
template <class More>
int32_t read_statement(value_scanner& s, std::span<const read_item> items, More&& more, statement_failure& why) {
  size_t i = 0;
  while (i < items.size()) {
    const scanned_value v = scan_value(s);
    switch (v.k) {
      case value_kind::value:
        if (const int32_t code = store(items[i], v); code != 0) {
          why.bad_value = v.text;
          why.bad_kind = items[i].k;
          why.code = code;
          return 1;
        }
        ++i;
        break;
      case value_kind::null:
        ++i;
        break;
      case value_kind::slash:
        return 0;
      case value_kind::end_of_line: {
        std::string_view line;
        if (!more(line)) return -1;
        scanner_next_line(s, line);
        break;
      }
    }
  }
  return 0;
}

// One statement over the lines that `more` hands out: the status of
// read_statement, or -1 when there is not even a first line.
template <class More>
int32_t run_statement(More& more, std::span<const read_item> items, statement_failure& why) {
  std::string_view first;
  if (!more(first)) return -1;
  value_scanner s;
  scanner_start(s, first);
  return read_statement(s, items, more, why);
}

void unit_read(int32_t unit, std::span<const read_item> items, int32_t* iostat) {
  auto more = [unit](std::string_view& line) { return next_line(unit, line); };
  statement_failure why;
  const int32_t status = run_statement(more, items, why);
  if (iostat != nullptr) {
    *iostat = status;
    return;
  }
  if (status < 0)
    fatal(quoted_path(unit_path(unit)) + " ends after line " + std::to_string(unit_line_number(unit)) +
          ", before all values of a free-form input were read");
  if (status > 0)
    fatal(quoted_path(unit_path(unit)) + ", line " + std::to_string(unit_line_number(unit)) + ": " +
          bad_value_report(why));
}

}  // namespace

void scanner_start(value_scanner& s, std::string_view line) {
  s = value_scanner{};
  s.line = line;
}

void scanner_next_line(value_scanner& s, std::string_view line) {
  s.line = line;
  s.pos = 0;
  s.tabs = 0;
  s.field_start = 0;
}

scanned_value scan_value(value_scanner& s) {
  if (s.repeat_left > 0) {
    --s.repeat_left;
    return s.repeated;
  }
  const std::string_view line = s.line;
  const size_t n = line.size();
  size_t i = s.pos;
  for (;;) {
    while (i < n && is_blank(line[i])) {
      if (line[i] == '\t') {
        ++s.tabs;
        s.field_start = i + 1;
      }
      ++i;
    }
    if (i == n) {
      s.pos = n;
      return scanned_value{};
    }
    if (line[i] != ',') break;
    ++i;
    if (s.after_comma) {
      s.pos = i;
      scanned_value v;
      v.k = value_kind::null;
      return v;
    }
    s.after_comma = true;
  }
  if (line[i] == '/') {
    s.pos = i + 1;
    scanned_value v;
    v.k = value_kind::slash;
    return v;
  }
  s.after_comma = false;

  const char first = line[i];
  if (first == '\'' || first == '"') return take_value(s, i);
  bool star = false;
  const size_t k = value_end(line, i, star);
  if (star && is_digit(first)) {
    // A repeat count: nonzero digits-only r, within 32 bits, then a star.
    size_t j = i;
    int64_t r = 0;
    while (j < k && is_digit(line[j])) {
      if (r <= std::numeric_limits<int32_t>::max()) r = r * 10 + (line[j] - '0');
      ++j;
    }
    if (line[j] == '*' && r >= 1 && r <= std::numeric_limits<int32_t>::max()) {
      const size_t c = j + 1;
      scanned_value v;
      if (c == n || ends_value(line[c])) {
        v.k = value_kind::null;
        s.pos = c;
      } else {
        v = take_value(s, c);
      }
      s.repeated = v;
      s.repeat_left = int32_t(r - 1);
      return v;
    }
  }
  scanned_value v;
  v.k = value_kind::value;
  v.text = line.substr(i, k - i);
  v.star = star;
  s.pos = k;
  return v;
}

void value_copy(const scanned_value& v, std::span<char> dst) {
  size_t out = 0;
  const std::string_view t = v.text;
  if (!v.doubled) {
    out = std::min(t.size(), dst.size());
    if (out > 0) std::memcpy(dst.data(), t.data(), out);
  } else {
    for (size_t i = 0; i < t.size() && out < dst.size(); ++i) {
      dst[out++] = t[i];
      if (t[i] == v.mark && i + 1 < t.size() && t[i + 1] == v.mark) ++i;
    }
  }
  for (size_t k = out; k < dst.size(); ++k) dst[k] = ' ';
}

std::string_view value_text(const scanned_value& v, std::string& scratch) {
  if (!v.doubled) return v.text;
  scratch.clear();
  const std::string_view t = v.text;
  for (size_t i = 0; i < t.size(); ++i) {
    scratch.push_back(t[i]);
    if (t[i] == v.mark && i + 1 < t.size() && t[i + 1] == v.mark) ++i;
  }
  return scratch;
}

int32_t convert_integer(std::string_view text, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 1;
  // Accumulated as a magnitude that stops growing past 2^31, so that no
  // count of digits can overflow.
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return 1;
    if (magnitude <= int64_t(1) << 31) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) {
    if (magnitude > int64_t(1) << 31) return 1;
    value = int32_t(-magnitude);
  } else {
    if (magnitude > std::numeric_limits<int32_t>::max()) return 1;
    value = int32_t(magnitude);
  }
  return 0;
}

int32_t convert_real(std::string_view text, float& value) {
  if (text.empty()) return 1;
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  real_parts p;
  if (!parse_real(body, p)) {
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
      value = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
      return 0;
    }
    if (equals_ignoring_case(body, "nan")) {
      value = std::copysign(std::numeric_limits<float>::quiet_NaN(), negative ? -1.0f : 1.0f);
      return 0;
    }
    return 1;
  }
  if (fast_real(p, negative, value)) return 0;
  // from_chars takes no '+' and only 'e'/'E': with a '+' sign that is
  // dropped, and a D exponent goes through a copy.
  const std::string_view plain = negative ? text : body;
  if (p.exponent_at == std::string_view::npos || lower(body[p.exponent_at]) == 'e') return to_float(plain, value);
  std::string copy(plain);
  copy[p.exponent_at + (negative ? 1 : 0)] = 'e';
  return to_float(copy, value);
}

namespace {

// The text read as free-form input must give exactly one value, an
// unquoted number that `convert` takes whole.
template <class Number, class Convert>
int32_t read_one_number(std::string_view text, Number& value, Convert convert) {
  value_scanner s;
  scanner_start(s, text);
  const scanned_value v = scan_value(s);
  if (v.k != value_kind::value) return -1;
  Number x{};
  const int32_t code = v.mark != 0 ? 1 : convert(v.text, x);
  if (code != 0) return code;
  if (scan_value(s).k != value_kind::end_of_line) return 3;
  value = x;
  return 0;
}

}  // namespace

int32_t read_real_cell(std::string_view text, float& value) { return read_one_number(text, value, convert_real); }

int32_t read_integer_cell(std::string_view text, int32_t& value) {
  return read_one_number(text, value, convert_integer);
}

void list_read(int32_t unit, std::initializer_list<read_item> items, int32_t* iostat) {
  unit_read(unit, std::span<const read_item>(items.begin(), items.size()), iostat);
}

void list_read(int32_t unit, std::span<const read_item> items, int32_t* iostat) { unit_read(unit, items, iostat); }

void list_read_text(std::string_view text, std::initializer_list<read_item> items, int32_t* iostat) {
  list_read_text(text, std::span<const read_item>(items.begin(), items.size()), iostat);
}

void list_read_text(std::string_view text, std::span<const read_item> items, int32_t* iostat) {
  value_scanner s;
  scanner_start(s, text);
  statement_failure why;
  const int32_t status = read_statement(
      s, items, [](std::string_view&) { return false; }, why);
  if (iostat != nullptr) {
    *iostat = status;
    return;
  }
  if (status < 0) fatal("text " + quoted_input(text) + " ends before all values of a free-form input were read");
  if (status > 0) fatal("text " + quoted_input(text) + ": " + bad_value_report(why));
}

void list_read_records(std::span<const std::string_view> RECORDS, std::span<const read_item> items, int32_t* iostat) {
  size_t next = 0;
  auto more = [&](std::string_view& line) {
    if (next >= RECORDS.size()) return false;
    line = RECORDS[next++];
    return true;
  };
  statement_failure why;
  const int32_t status = run_statement(more, items, why);
  if (iostat != nullptr) {
    *iostat = status;
    return;
  }
  if (status < 0)
    fatal("the " + std::to_string(RECORDS.size()) + " texts read end before all values of a free-form input were read");
  if (status > 0) fatal("text " + quoted_input(RECORDS[next - 1]) + ": " + bad_value_report(why));
}
