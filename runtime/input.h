// Free-form input from a unit or from a text, and the value scanner under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// One input statement fills a list of receiving items in order from a
// sequence of values:
//   - a run of blanks, TABs and line ends separates two values; so does one
//     comma with any blanks or TABs around it;
//   - a value that begins with an apostrophe or a quotation mark is a quoted
//     text up to the next such mark (two marks in a row stand for one); it
//     may hold blanks, TABs, commas and slashes; a quoted text that is not
//     closed ends with its line;
//   - any other value ends at the next blank, TAB, comma, slash or line end;
//   - r*c stands for r copies of c, r* for r null values (r: digits only,
//     nonzero, within the 32-bit range; otherwise the star is an ordinary
//     character of the value);
//   - a null value (a comma after a comma with only blanks, TABs or line
//     ends between, or a comma before the first value of the statement)
//     leaves its item as it was;
//   - a slash outside a quoted text ends the statement; the items not yet
//     filled keep what they held;
//   - character items take the value cut or padded to their length; integer
//     items an optional sign and digits within the 32-bit range; real items
//     (single precision) an optional sign, digits with or without a point
//     (at least one digit), an optional exponent (letter E or D in either
//     case, optional sign, digits), or INF, INFINITY, NAN in any case with an
//     optional sign. A real is the nearest single-precision value; one too
//     large for single precision (its magnitude rounds beyond the largest
//     single, about 3.4e38) is a bad number, reported as a number beyond
//     single precision; one too small becomes a zero of its sign. A quoted
//     text is never a number.
// From a unit, a statement reads whole lines: when a line ends before all
// items are filled it goes on with the next line; when all are filled (or a
// slash ends it), the rest of the current line is passed over and the next
// statement begins with the next line. From a text, the text is the whole
// input, one line.
//
// Status: with `iostat` given, 0 on success, -1 when the input ended before
// every item was filled, 1 for a bad number; the items not yet filled keep
// what they held. Without it, either failure is a runtime error report that
// names the unit's path and line (or the text) and the offending value,
// with its control bytes escaped (printable, runtime/text.h).
struct read_item {
  enum class kind { character, integer, real };
  kind k;
  std::span<char> text;
  int32_t* ivalue = nullptr;
  float* rvalue = nullptr;

  read_item(std::span<char> t) : k(kind::character), text(t) {}
  read_item(int32_t& i) : k(kind::integer), ivalue(&i) {}
  read_item(float& x) : k(kind::real), rvalue(&x) {}
};

void list_read(int32_t unit, std::initializer_list<read_item> items, int32_t* iostat = nullptr);
void list_read(int32_t unit, std::span<const read_item> items, int32_t* iostat = nullptr);
void list_read_text(std::string_view text, std::initializer_list<read_item> items, int32_t* iostat = nullptr);
void list_read_text(std::string_view text, std::span<const read_item> items, int32_t* iostat = nullptr);

// Free-form input from a sequence of texts, each one line of the input, in
// order (an array of texts read as one internal file). The statement starts
// with RECORDS[0]; when one record is used up it goes on with the next, and
// when all are used up the input meets its end. Status and reports as above,
// the reports naming the record.
void list_read_records(std::span<const std::string_view> RECORDS, std::span<const read_item> items,
                       int32_t* iostat = nullptr);

// ---------------------------------------------------------------------------
// Value scanner: walks the values of one statement, line by line, handing
// each value out as a view into the caller's line; nothing is allocated and
// nothing is copied. list_read and list_read_text are built on it; a reader
// of many lines (the data file) uses it to visit every value once.
//
//   value_scanner s;
//   scanner_start(s, first_line);
//   for (;;) {
//     scanned_value v = scan_value(s);
//     if (v.k == scanned_value::kind::end_of_line) {
//       // the statement goes on: scanner_next_line(s, next_line), or stop
//     } ...
//   }
//
// A line handed to the scanner must stay valid until scan_value has
// reported end_of_line for it (the copies of a repeated value view it too).
// ---------------------------------------------------------------------------
struct scanned_value {
  enum class kind {
    value,        // one value: text (and mark, doubled)
    null,         // a null value: the item keeps what it held
    slash,        // a slash: the statement ends here
    end_of_line,  // the line holds no further value
  };
  kind k = kind::end_of_line;
  // The characters of the value. A quoted value comes without its marks,
  // with doubled marks still doubled when `doubled` is set (value_copy and
  // value_text undouble them).
  std::string_view text;
  char mark = 0;  // the quote mark of a quoted value; 0 for an unquoted one
  bool doubled = false;
  // An unquoted value that holds a '*' (not a repeat count: that has been
  // taken). Without mark and star, the text read again as free-form input
  // is exactly this one value.
  bool star = false;
};

struct value_scanner {
  std::string_view line;
  size_t pos = 0;
  // A comma met now is a null value: true at the start of the statement and
  // right after a comma.
  bool after_comma = true;
  // Copies of a repeated value (or of a null) still to hand out.
  int32_t repeat_left = 0;
  scanned_value repeated;
  // The TAB-separated field of the current line that the last value handed
  // out belongs to: `tabs` counts the TABs passed among the separators of
  // the line (not those inside a quoted value), and `field_start` is the
  // position just after the last of them (0 before the first). The copies
  // of a repeated value belong to the field of the repeat count.
  int64_t tabs = 0;
  size_t field_start = 0;
};

// Begins a statement on `line`.
void scanner_start(value_scanner& s, std::string_view line);

// The statement goes on with `line` (after end_of_line): a line end is a
// separator like a blank, and a comma state carries over; the field count
// starts again.
void scanner_next_line(value_scanner& s, std::string_view line);

// The next value of the statement within the current line. After a slash
// the statement is over: the caller stops asking.
scanned_value scan_value(value_scanner& s);

// The characters of `v` stored into the text `dst`: doubled marks of a
// quoted value undoubled, then cut to dst.size() or padded with blanks.
void value_copy(const scanned_value& v, std::span<char> dst);

// The characters of `v` as one view: v.text itself, or, when it holds
// doubled marks, their undoubled form built in `scratch` (a buffer the
// caller reuses, so that it grows once and allocates no more).
std::string_view value_text(const scanned_value& v, std::string& scratch);

// One value cell of a table, whose text is not a plain number: the
// characters of a quoted value (undoubled, value_text) or of an unquoted
// value that holds a star. The text, read again as free-form input, must
// give exactly one value, and that a real. Returns 0 and sets `value`, or
// leaves `value` unchanged and returns
//   -1 when the text gives no value (blank, or a null value or a slash first);
//    1 when its first value is not a number (a quoted text inside it is none);
//    2 when that is a number beyond single precision;
//    3 when a further value or a slash follows the first (2,5  1 5  2*7  1/2):
//      the text is not one value, and reading its first alone would change it.
int32_t read_real_cell(std::string_view text, float& value);

// The same for an integer (the characters of a quoted value of the mapping
// line): 0 and `value` set, -1 no value, 1 not a 32-bit integer, 3 a
// further value or a slash after the first.
int32_t read_integer_cell(std::string_view text, int32_t& value);

// Converts the whole of `text` (the characters of one unquoted value) to an
// integer or a real by the item rules above. Returns 0 and sets `value`, or
// a bad number and leaves `value` unchanged: 1 for text that is no number
// of the kind, 2 (convert_real only) for a number whose magnitude is beyond
// single precision.
int32_t convert_integer(std::string_view text, int32_t& value);
int32_t convert_real(std::string_view text, float& value);
