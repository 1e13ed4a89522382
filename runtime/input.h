// Free-form input from a unit or from a text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

// One input statement fills a list of receiving items in order from a
// sequence of values:
//   - a run of blanks, TABs and line ends separates two values; so does one
//     comma with any blanks or TABs around it;
//   - a value that begins with an apostrophe or a quotation mark is a quoted
//     text up to the next such mark (two marks in a row stand for one);
//   - any other value ends at the next blank, TAB, comma, slash or line end;
//   - r*c stands for r copies of c, r* for r null values (r: digits only,
//     nonzero);
//   - a null value (a comma after a comma with only blanks or TABs between)
//     leaves its item as it was;
//   - a slash outside a quoted text ends the statement; the items not yet
//     filled keep what they held;
//   - character items take the value cut or padded to their length; integer
//     items an optional sign and digits within the 32-bit range; real items
//     (single precision) an optional sign, digits with or without a point,
//     an optional exponent (E or D, either case), or INF, INFINITY, NAN.
// From a unit, a statement reads whole lines: when a line ends before all
// items are filled it goes on with the next line; when all are filled, the
// rest of the current line is passed over. From a text, the text is the
// whole input.
//
// Status: with `iostat` given, 0 on success, negative when the input ended
// before every item was filled, positive for a bad number; the items not yet
// filled keep what they held. Without it, either failure is a runtime error
// report that names the unit's path and line (or the text) and the value.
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
