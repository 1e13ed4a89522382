// Unit tests for runtime/output.cpp
#include "runtime/output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "runtime/io.h"
#include "runtime/text.h"
#include "tests/support/test_files.h"

namespace {

// Builds a text of n characters cycling through 26 letters from first, so letters(28) is
// "abc…zab". Neighbouring columns differ, so a split at the wrong column shows up in a comparison.
std::string letters(size_t n, char first = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char(first + i % 26);
  return s;
}

std::string blanks(size_t n) { return std::string(n, ' '); }

// The contents of a file after one free-form statement.
std::string list_to_file(std::initializer_list<list_item> items) {
  temp_dir dir;
  const std::string path = dir.file("out.txt");
  open_by_path(FIRST_FILE_UNIT, path);
  list_write(FIRST_FILE_UNIT, items);
  close_unit(FIRST_FILE_UNIT);
  return read_file(path);
}

// Laid-out output into a text with room to spare: the line, then blanks.
std::string layout_to_text(std::initializer_list<layout_field> fields, size_t length) {
  // The text is filled with '#', so any column the write leaves untouched stays visible. The
  // expectations require those columns to become blanks.
  std::string text(length, '#');
  layout_write_text(text, fields);
  return text;
}

}  // namespace

// Free-form lines hold 80 columns. A text gets a leading blank and then up to 79 characters, so
// c200 splits 79+79+42. An integer takes a 12-column field, right-justified, with no extra leading
// blank. A new line starts when an item would pass column 80: " x"+t78 is exactly 80 and fits;
// 1+70+12=83 moves the integer down. Six integers fill 72 columns, and a seventh would make 84.
TEST(output_test, free_form_lines_in_a_file) {
  const std::string text_a30 = letters(30), text_b60 = letters(60, 'A'), text_c200 = letters(200);
  const std::string text_t70 = letters(70), text_t78 = letters(78), text_t80 = letters(80);
  const std::string_view a30 = text_a30, b60 = text_b60, c200 = text_c200;
  const std::string_view t70 = text_t70, t78 = text_t78, t80 = text_t80, t79 = t80.substr(0, 79);
  struct row {
    std::string_view name;
    std::initializer_list<list_item> items;
    std::string expected;
  } rows[] = {
      {"one text", {"Data file not found"}, " Data file not found\n"},
      {"no items", {}, " \n"},
      {"empty texts", {"", ""}, " \n"},
      {"texts side by side", {"n = ", "5", ""}, " n = 5\n"},
      {"second text to a new line", {a30, b60}, " " + text_a30 + "\n " + text_b60 + "\n"},
      {"long text split",
       {c200},
       " " + text_c200.substr(0, 79) + "\n " + text_c200.substr(79, 79) + "\n " + text_c200.substr(158) + "\n"},
      {"text of 79 fills a line", {t79}, " " + std::string(t79) + "\n"},
      {"text of 80 split", {t80}, " " + std::string(t79) + "\n " + text_t80.substr(79) + "\n"},
      {"line filled exactly", {"x", t78}, " x" + text_t78 + "\n"},
      {"long text after a text",
       {"x", c200},
       " x\n " + text_c200.substr(0, 79) + "\n " + text_c200.substr(79, 79) + "\n " + text_c200.substr(158) + "\n"},
      {"integer opens a line", {5, "ab"}, blanks(11) + "5ab\n"},
      {"integer after a text", {"n:", -7}, " n:" + blanks(10) + "-7\n"},
      {"integer extremes", {-2147483648, 2147483647}, " -2147483648  2147483647\n"},
      {"integer to a new line", {t70, 5}, " " + text_t70 + "\n" + blanks(11) + "5\n"},
      {"seven integers",
       {1, 2, 3, 4, 5, 6, 7},
       blanks(11) + "1" + blanks(11) + "2" + blanks(11) + "3" + blanks(11) + "4" + blanks(11) + "5" + blanks(11) +
           "6\n" + blanks(11) + "7\n"},
  };
  for (const row& r : rows) {
    // SCOPED_TRACE adds the row name to any failure, so a failing case in the loop can be
    // identified.
    SCOPED_TRACE(std::string(r.name));
    EXPECT_EQ(list_to_file(r.items), r.expected);
  }
}

// A message is written on one unit per row, in a fresh temporary directory. Each expected line is
// a leading blank plus at most 79 characters.
TEST(output_test, messages_break_at_blanks) {
  // A message longer than a line ends each line at a blank: no number,
  // word or path is split.
  const std::string w70 = letters(70), w79 = letters(79), w100 = letters(100);
  struct row {
    std::string name, text, expected;
  } rows[] = {
      {"short", "Data file not found", " Data file not found\n"},
      {"empty", "", " \n"},
      {"79 characters on one line", w79, " " + w79 + "\n"},
      {"a number at the end", "Number of threads 1000000000 (OMP_NUM_THREADS) is invalid: it must be at most 1024",
       " Number of threads 1000000000 (OMP_NUM_THREADS) is invalid: it must be at most\n 1024\n"},
      {"the blank at column 80", w79 + " tail", " " + w79 + "\n tail\n"},
      {"a word after 70", w70 + " " + w79, " " + w70 + "\n " + w79 + "\n"},
      {"a word longer than a line stands whole", "file: " + w100 + " is missing",
       " file:\n " + w100 + "\n is missing\n"},
      {"a long word alone", w100, " " + w100 + "\n"},
      {"a trailing blank at the break", w79 + " ", " " + w79 + "\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    const std::string path = dir.file("out.txt");
    open_by_path(FIRST_FILE_UNIT, path);
    message_write(FIRST_FILE_UNIT, r.text);
    close_unit(FIRST_FILE_UNIT);
    EXPECT_EQ(read_file(path), r.expected);
  }
}

// Free-form output into a text follows the same rules as a file line, and the columns after the
// last item become blanks. For example, {"n", 42} in 16 gives " n" plus a 12-column integer field
// plus 2 blanks.
TEST(output_test, free_form_into_a_text) {
  struct row {
    std::string_view name;
    size_t length;
    std::initializer_list<list_item> items;
    std::string expected;
  } rows[] = {
      {"integer", 20, {-7}, blanks(10) + "-7" + blanks(8)},
      {"integer fills the text", 12, {-2147483648}, " -2147483648"},
      {"text", 8, {"abc"}, " abc    "},
      {"text fills the text", 4, {"abc"}, " abc"},
      {"no items", 3, {}, "   "},
      {"text and integer", 16, {"n", 42}, " n          42  "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name));
    std::string text(r.length, '#');
    list_write_text(text, r.items);
    EXPECT_EQ(text, r.expected);
  }
  // adjustl moves "-7" from the right of its 12-column field to column 1, so 18 blanks follow it
  // in the 20-character text.
  fixed_text<20> t;
  list_write_text(t.span(), {-7});
  adjustl(t.span());
  EXPECT_EQ(t.view(), "-7" + blanks(18));
}

TEST(output_test, free_form_into_a_text_that_is_too_short) {
  std::string text(11, ' ');
  // EXPECT_EXIT runs the call in a child process and requires exit code 2 with the message on
  // stderr. Here the 12-column integer field can't fit in 11 characters.
  EXPECT_EXIT(list_write_text(text, {5}), testing::ExitedWithCode(2), "text of 11 characters needs 12 columns");
  // A blank plus 11 characters is 12 columns, one more than the text holds.
  EXPECT_EXIT(list_write_text(text, {"0123456789x"}), testing::ExitedWithCode(2), "needs a second line");
  // 1+5+5+1 = 12 columns here as well.
  EXPECT_EXIT(list_write_text(text, {"abcde", "abcde", "x"}), testing::ExitedWithCode(2), "needs a second line");
}

// A text_field with a width right-justifies shorter texts and keeps only the first width
// characters of longer ones. Without a width it writes the text in full, and with width 0 it
// writes nothing. An integer that doesn't fit its width becomes that many '*'. For example,
// -2147483648 needs 11 columns and so gets 10 stars in a width of 10.
TEST(output_test, laid_out_fields) {
  const std::string path = letters(100);
  struct row {
    std::string_view name;
    std::initializer_list<layout_field> fields;
    std::string expected;
  } rows[] = {
      {"text right-justified", {text_field("marker:", 13)}, blanks(6) + "marker:"},
      {"text cut", {text_field(path, 75)}, path.substr(0, 75)},
      {"text exact", {text_field("abc", 3)}, "abc"},
      {"text in full", {text_field("ab "), text_field("c")}, "ab c"},
      {"text width 0", {text_field("<"), text_field("abc", 0), text_field(">")}, "<>"},
      {"skip", {text_field("a"), skip_field(3), text_field("b")}, "a   b"},
      {"integer", {int_field(-7, 4)}, "  -7"},
      {"integer exact", {int_field(-2147483648, 11)}, "-2147483648"},
      {"integer too wide", {int_field(1234567, 6)}, "******"},
      {"integer sign too wide", {int_field(-2147483648, 10)}, "**********"},
      {"integer zero", {int_field(0, 1)}, "0"},
      {"a log line",
       {text_field("Markers:"), int_field(3, 4), skip_field(1), text_field("ab", 4)},
       "Markers:   3   ab"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name));
    // Three spare columns check that the line ends where expected and that the rest of the text is
    // blanked.
    EXPECT_EQ(layout_to_text(r.fields, r.expected.size() + 3), r.expected + "   ");
  }
}

TEST(output_test, fixed_point_fields) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct row {
    double value;
    int32_t width, decimals;
    std::string_view expected;
  } rows[] = {
      {0.25f, 14, 6, "      0.250000"},
      {-0.0000001f, 14, 6, "     -0.000000"},  // rounds to zero, keeps its sign
      {-0.0, 14, 6, "      0.000000"},         // a negative zero has none
      {0.0, 3, 1, "0.0"},
      {0.5, 6, 3, " 0.500"},
      {0.5, 5, 3, "0.500"},
      {0.5, 4, 3, ".500"},  // no column left for the 0
      {-0.5, 5, 3, "-.500"},
      {-0.5, 4, 3, "****"},
      {-12.345, 6, 3, "******"},
      {-12.345, 7, 3, "-12.345"},
      {2147483648.0, 14, 6, "**************"},  // needs 17 columns
      {2147483648.0, 17, 6, "2147483648.000000"},
      {99.96, 5, 1, "100.0"},  // the carry adds a digit
      {9.5, 3, 0, "10."},
      {0.3f, 10, 8, "0.30000001"},           // the float's exact value, not its shortest form
      {0.0078125, 14, 6, "      0.007812"},  // halfway: the even decimal
      {0.0234375, 14, 6, "      0.023438"},
      {2.5, 3, 0, " 2."},
      {3.5, 3, 0, " 4."},
      {-2.5, 3, 0, "-2."},
      {1.0e300, 14, 6, "**************"},
      {std::nan(""), 14, 6, "           NaN"},
      {std::nan(""), 3, 0, "NaN"},
      {std::nan(""), 2, 0, "**"},
      {inf, 14, 6, "      Infinity"},
      {-inf, 14, 6, "     -Infinity"},
      {inf, 8, 0, "Infinity"},
      {inf, 7, 0, "    Inf"},
      {-inf, 8, 0, "    -Inf"},
      {inf, 3, 0, "Inf"},
      {-inf, 3, 0, "***"},
      {inf, 2, 0, "**"},
      {1.0, 0, 2, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.expected));
    // Two spare columns check that nothing is written beyond the field's width and that the rest
    // is blanked.
    EXPECT_EQ(layout_to_text({fixed_field(r.value, r.width, r.decimals)}, r.expected.size() + 2),
              std::string(r.expected) + "  ");
  }
  // Many decimals: the digits are longer than the usual scratch space.
  EXPECT_EQ(layout_to_text({fixed_field(-1.0, 460, 450)}, 460), blanks(7) + "-1." + std::string(450, '0'));
}

TEST(output_test, laid_out_into_a_text_that_is_too_short) {
  // Laid-out fields that pass the end of the text exit with code 2. The message gives the total
  // columns needed: 3+4 = 7 in the second case.
  std::string text(5, ' ');
  EXPECT_EXIT(layout_write_text(text, {text_field("abcdef")}), testing::ExitedWithCode(2),
              "text of 5 characters needs 6 columns");
  EXPECT_EXIT(layout_write_text(text, {int_field(1, 3), fixed_field(1.0, 4, 2)}), testing::ExitedWithCode(2),
              "needs 7 columns");
}

TEST(output_test, laid_out_lines_in_a_file) {
  temp_dir dir;
  const std::string path = dir.file("out.txt");
  const std::string long_line = letters(1000);
  open_by_path(FIRST_FILE_UNIT, path);
  // "ssq", 2 skipped columns and " 1.500000" (9 wide) give the first line. An empty field list
  // writes an empty line.
  layout_write(FIRST_FILE_UNIT, {text_field("ssq"), skip_field(2), fixed_field(1.5, 9, 6)});
  layout_write(FIRST_FILE_UNIT, {});
  // Unlike free-form output, a laid-out line is not split at 80: the 1000 letters stay on one
  // line.
  layout_write(FIRST_FILE_UNIT, {text_field(long_line)});
  close_unit(FIRST_FILE_UNIT);
  EXPECT_EQ(read_file(path), "ssq   1.500000\n\n" + long_line + "\n");
}

// The lines of one statement are never mixed with another thread's.
TEST(output_test, statements_are_indivisible_between_threads) {
  temp_dir dir;
  const std::string path = dir.file("out.txt");
  open_by_path(FIRST_FILE_UNIT, path);
  constexpr int threads = 4, statements = 200;
  std::vector<std::string> texts;
  // Each thread writes its own letter, so any interleaving inside a statement shows up as mixed
  // letters.
  for (int t = 0; t < threads; ++t) texts.push_back(std::string(200, char('A' + t)));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // The lambda holds texts by reference and its own t by value. Each of the 200 statements
      // writes one 200-character text.
      for (int i = 0; i < statements; ++i) list_write(FIRST_FILE_UNIT, {std::string_view(texts[size_t(t)])});
    });
  for (std::thread& th : pool) th.join();
  close_unit(FIRST_FILE_UNIT);

  const std::string contents = read_file(path);
  // A 200-character text splits 79+79+42. With a leading blank and a newline per line that is 206
  // bytes, and 4×200 statements make 800 blocks.
  ASSERT_EQ(contents.size(), size_t(threads * statements) * 206);
  for (size_t at = 0; at < contents.size(); at += 206) {
    // at+1 skips the leading blank to find the block's letter. All three lines of the block must
    // then be that letter alone.
    const char c = contents[at + 1];
    ASSERT_EQ(contents.substr(at, 206),
              " " + std::string(79, c) + "\n " + std::string(79, c) + "\n " + std::string(42, c) + "\n")
        << "at " << at;
  }
}
