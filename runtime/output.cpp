// Free-form and laid-out text output, to a unit or into a text.
#include "runtime/output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/ending.h"
#include "runtime/io.h"
#include "runtime/stop.h"

namespace {

// Collects the characters of one output statement. Into a text it writes
// straight into the text and reports a statement that needs more columns;
// for a unit it fills a small buffer on the stack and moves to the heap only
// for long statements, so that ordinary records and log lines allocate
// nothing.
class statement_buffer {
 public:
  statement_buffer() : data_(local_), capacity_(sizeof local_) {}
  explicit statement_buffer(std::span<char> text) : data_(text.data()), capacity_(text.size()), into_text_(true) {}
  statement_buffer(const statement_buffer&) = delete;
  statement_buffer& operator=(const statement_buffer&) = delete;

  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(data_, size_); }

  void append(std::string_view s) {
    reserve(s.size());
    std::memcpy(data_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  void fill(char c, size_t n) {
    reserve(n);
    std::memset(data_ + size_, c, n);
    size_ += n;
  }
  // Blanks from the end of what was written to the end of the text.
  void pad_text() { std::memset(data_ + size_, ' ', capacity_ - size_); }

 private:
  void reserve(size_t n) {
    if (size_ + n <= capacity_) return;
    if (into_text_) {
      fatal("output into a text of " + std::to_string(capacity_) + " characters needs " + std::to_string(size_ + n) +
            " columns");
    }
    heap_.resize(std::max(2 * capacity_, size_ + n));
    if (data_ == local_) std::memcpy(heap_.data(), local_, size_);
    data_ = heap_.data();
    capacity_ = heap_.size();
  }

  char local_[512];
  std::string heap_;
  char* data_;
  size_t capacity_;
  size_t size_ = 0;
  bool into_text_ = false;
};

// Decimal digits of an integer with its minus sign; to_chars handles
// -2147483648 without negating it.
std::string_view integer_digits(int32_t value, std::array<char, 12>& buffer) {
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string_view(buffer.data(), size_t(result.ptr - buffer.data()));
}

// ---------------------------------------------------------------------------
// Free-form output
// ---------------------------------------------------------------------------

void list_write_items(statement_buffer& out, std::span<const list_item> items, size_t width, bool into_text) {
  size_t column = 0;       // columns used on the current line
  bool blank_owed = true;  // the line's leading blank is not placed yet

  auto end_line = [&]() {
    if (blank_owed && column == 0) out.fill(' ', 1);
    if (into_text)
      fatal("free-form output into a text of " + std::to_string(width) + " characters needs a second line");
    out.fill('\n', 1);
    column = 0;
    blank_owed = true;
  };

  for (const list_item& item : items) {
    if (item.k == list_item::kind::integer) {
      constexpr size_t field = 12;
      if (column > 0 && column + field > width) end_line();
      std::array<char, 12> buffer;
      std::string_view digits = integer_digits(item.value, buffer);
      // The field's own leading blanks stand in for the line's blank.
      out.fill(' ', field - digits.size());
      out.append(digits);
      column += field;
      blank_owed = false;
      continue;
    }
    std::string_view text = item.text;
    if (text.empty()) continue;
    if (column > 0 && column + (blank_owed ? 1 : 0) + text.size() > width) end_line();
    // A text longer than a whole line is cut into pieces that each fill one.
    while (column + (blank_owed ? 1 : 0) + text.size() > width) {
      if (blank_owed) {
        out.fill(' ', 1);
        column = 1;
        blank_owed = false;
      }
      const size_t piece = width > column ? width - column : 0;
      out.append(text.substr(0, piece));
      text.remove_prefix(piece);
      column += piece;
      end_line();
    }
    if (blank_owed) {
      out.fill(' ', 1);
      column += 1;
      blank_owed = false;
    }
    out.append(text);
    column += text.size();
  }
  if (blank_owed && column == 0) out.fill(' ', 1);
}

// ---------------------------------------------------------------------------
// Laid-out output
// ---------------------------------------------------------------------------

void check_width(int32_t width, const char* what) {
  if (width < 0) fatal(std::string("laid-out output: negative ") + what + " " + std::to_string(width));
}

void put_right_justified(statement_buffer& out, std::string_view s, size_t width) {
  if (s.size() > width) {
    out.fill('*', width);
  } else {
    out.fill(' ', width - s.size());
    out.append(s);
  }
}

// Rounds from the exact binary value: to_chars with a precision gives the
// correctly rounded digits, and an exact halfway value goes to the even
// last digit.
void put_fixed(statement_buffer& out, double value, size_t width, int32_t decimals) {
  if (std::isnan(value)) {
    put_right_justified(out, "NaN", width);
    return;
  }
  const bool negative = value < 0;  // a negative zero has no sign
  if (std::isinf(value)) {
    std::string_view word = negative ? "-Infinity" : "Infinity";
    if (word.size() > width) word = negative ? "-Inf" : "Inf";
    put_right_justified(out, word, width);
    return;
  }

  std::array<char, 400> local;
  std::string heap;
  char* first = local.data();
  // One column in front for the sign and one behind for a point after no decimals.
  auto result = std::to_chars(local.data() + 1, local.data() + local.size() - 1, std::fabs(value),
                              std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) {
    heap.resize(size_t(decimals) + 330);
    first = heap.data();
    result = std::to_chars(first + 1, first + heap.size() - 1, std::fabs(value), std::chars_format::fixed, decimals);
    TALVENOR_CHECK(result.ec == std::errc(), "laid-out output: fixed-point digits do not fit their buffer");
  }
  char* last = result.ptr;
  if (decimals == 0) *last++ = '.';  // the point is written also without decimals

  char* begin = first + 1;
  // The 0 before the point is dropped when it alone does not fit.
  size_t length = size_t(last - begin) + (negative ? 1 : 0);
  if (length > width && decimals > 0 && begin[0] == '0' && begin[1] == '.') {
    ++begin;
    --length;
  }
  if (length > width) {
    out.fill('*', width);
    return;
  }
  if (negative) *--begin = '-';
  out.fill(' ', width - length);
  out.append(std::string_view(begin, length));
}

void layout_write_fields(statement_buffer& out, std::span<const layout_field> fields) {
  for (const layout_field& f : fields) {
    switch (f.k) {
      case layout_field::kind::text:
        out.append(f.text);
        break;
      case layout_field::kind::text_width: {
        const size_t width = size_t(f.width);
        if (f.text.size() >= width) {
          out.append(f.text.substr(0, width));
        } else {
          out.fill(' ', width - f.text.size());
          out.append(f.text);
        }
        break;
      }
      case layout_field::kind::skip:
        out.fill(' ', size_t(f.width));
        break;
      case layout_field::kind::integer: {
        std::array<char, 12> buffer;
        put_right_justified(out, integer_digits(f.ivalue, buffer), size_t(f.width));
        break;
      }
      case layout_field::kind::fixed:
        put_fixed(out, f.rvalue, size_t(f.width), f.decimals);
        break;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void list_write(int32_t unit, std::span<const list_item> items) {
  statement_buffer out;
  list_write_items(out, items, size_t(LIST_LINE_WIDTH), false);
  write_line(unit, out.view());
}

void list_write(int32_t unit, std::initializer_list<list_item> items) {
  list_write(unit, std::span<const list_item>(items.begin(), items.size()));
}

void message_write(int32_t unit, std::string_view text) {
  const size_t room = size_t(LIST_LINE_WIDTH) - 1;  // after the leading blank
  statement_buffer out;
  for (;;) {
    out.fill(' ', 1);
    if (text.size() <= room) {
      out.append(text);
      break;
    }
    // The line ends at its last blank; a word longer than a whole line
    // stands whole on its own line, ended at the blank after it.
    size_t cut = text.rfind(' ', room);
    if (cut == std::string_view::npos || cut == 0) cut = text.find(' ', 1);
    if (cut == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, cut));
    text.remove_prefix(cut + 1);
    if (text.empty()) break;
    out.fill('\n', 1);
  }
  write_line(unit, out.view());
}

void list_write_text(std::span<char> text, std::initializer_list<list_item> items) {
  statement_buffer out(text);
  list_write_items(out, std::span<const list_item>(items.begin(), items.size()), text.size(), true);
  out.pad_text();
}

layout_field text_field(std::string_view s, int32_t width) {
  check_width(width, "text field width");
  layout_field f{layout_field::kind::text_width, s};
  f.width = width;
  return f;
}

layout_field text_field(std::string_view s) { return layout_field{layout_field::kind::text, s}; }

layout_field skip_field(int32_t n) {
  check_width(n, "skip");
  layout_field f{layout_field::kind::skip, {}};
  f.width = n;
  return f;
}

layout_field int_field(int32_t value, int32_t width) {
  check_width(width, "integer field width");
  layout_field f{layout_field::kind::integer, {}};
  f.width = width;
  f.ivalue = value;
  return f;
}

layout_field fixed_field(double value, int32_t width, int32_t decimals) {
  check_width(width, "fixed-point field width");
  check_width(decimals, "number of decimals");
  layout_field f{layout_field::kind::fixed, {}};
  f.width = width;
  f.decimals = decimals;
  f.rvalue = value;
  return f;
}

void layout_write(int32_t unit, std::span<const layout_field> fields) {
  statement_buffer out;
  layout_write_fields(out, fields);
  write_line(unit, out.view());
}

void layout_write(int32_t unit, std::initializer_list<layout_field> fields) {
  layout_write(unit, std::span<const layout_field>(fields.begin(), fields.size()));
}

void layout_write_text(std::span<char> text, std::span<const layout_field> fields) {
  statement_buffer out(text);
  layout_write_fields(out, fields);
  out.pad_text();
}

void layout_write_text(std::span<char> text, std::initializer_list<layout_field> fields) {
  layout_write_text(text, std::span<const layout_field>(fields.begin(), fields.size()));
}

void warning_write(std::string_view message) { write_error_line(message); }
