// Text output: free-form lines and laid-out lines, to a unit or into a text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Free-form output.
//
// One statement with a list of items gives one or more lines. A line begins
// with one blank. Character items stand side by side with nothing between
// them; an integer item is right-justified in 12 columns whose leading
// blanks take the place of the line's blank. A line holds at most 80
// columns (the blank included) on standard output and in a file; an item
// that does not fit into the rest of a non-empty line starts a new line, and
// a character item longer than a whole line is split into pieces of 79
// characters. A statement without items gives a line of one blank. Into a
// text, the text is one line of its own length, blank-filled after the last
// item; an output that would need a second line is a runtime error report.
// ---------------------------------------------------------------------------
struct list_item {
  enum class kind { character, integer };
  kind k;
  std::string_view text;
  int32_t value = 0;

  list_item(std::string_view s) : k(kind::character), text(s) {}
  list_item(const char* s) : k(kind::character), text(s) {}
  list_item(const std::string& s) : k(kind::character), text(s) {}
  list_item(int32_t i) : k(kind::integer), value(i) {}
};

constexpr int32_t LIST_LINE_WIDTH = 80;

void list_write(int32_t unit, std::initializer_list<list_item> items);
void list_write(int32_t unit, std::span<const list_item> items);
void list_write_text(std::span<char> text, std::initializer_list<list_item> items);

// A message on `unit`: free-form lines of one text (a leading blank, then
// the text), where a line that would run beyond 80 columns ends at its last
// blank and the rest goes on on the next line, after its leading blank. A
// number, a word or a path without blanks is never split: one longer than
// a whole line stands whole on a line of its own. The lines are written
// together, as one statement.
void message_write(int32_t unit, std::string_view text);

// A note on standard error that does not end the job: "talvenor: <message>"
// and a line feed, as the runtime error report writes its line (a control
// byte that reached it unescaped as \xNN). A refused write is passed over:
// the job's outcome does not hang on a note.
void warning_write(std::string_view message);

// ---------------------------------------------------------------------------
// Laid-out output.
//
// A layout is a list of fields, each carrying its value; a statement writes
// exactly one line made of its fields in order, with no leading blank and no
// length limit. Fields:
//   text_field(s, w)   s in exactly w columns: cut to its first w characters,
//                      or right-justified with blanks before it
//   text_field(s)      s in full
//   skip_field(n)      n blank columns
//   int_field(v, w)    v right-justified in w columns; w asterisks when it
//                      needs more
//   fixed_field(x, w, d)  x rounded to d decimals from its exact binary
//                      value, right-justified in w columns; "0" before the
//                      point only when a column is left for it; a negative
//                      value that rounds to zero keeps its minus sign, a
//                      negative zero has none; NaN as "NaN", infinities as
//                      "Infinity"/"Inf" with their sign; w asterisks when the
//                      value does not fit
// Into a text: the fields are placed from the text's first column and the
// columns after the last field are blanks; a line that needs more columns
// than the text has is a runtime error report.
// ---------------------------------------------------------------------------
struct layout_field {
  enum class kind { text, text_width, skip, integer, fixed };
  kind k;
  std::string_view text;
  int32_t width = 0;
  int32_t decimals = 0;
  int32_t ivalue = 0;
  double rvalue = 0.0;
};

layout_field text_field(std::string_view s, int32_t width);
layout_field text_field(std::string_view s);
layout_field skip_field(int32_t n);
layout_field int_field(int32_t value, int32_t width);
layout_field fixed_field(double value, int32_t width, int32_t decimals);

void layout_write(int32_t unit, std::initializer_list<layout_field> fields);
void layout_write(int32_t unit, std::span<const layout_field> fields);
void layout_write_text(std::span<char> text, std::initializer_list<layout_field> fields);
void layout_write_text(std::span<char> text, std::span<const layout_field> fields);
