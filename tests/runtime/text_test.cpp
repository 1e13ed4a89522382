// Unit tests for runtime/text.cpp
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <string>

TEST(text_test, assign_cuts_or_pads) {
  struct row {
    std::string_view value;
    std::string_view expected;  // a text of 6 characters
  } rows[] = {
      {"", "      "}, {"ab", "ab    "}, {"abcdef", "abcdef"}, {"abcdefgh", "abcdef"}, {" a\t", " a\t   "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.value));
    fixed_text<6> t("xxxxxx");
    t = r.value;
    EXPECT_EQ(t.view(), r.expected);
  }
}

TEST(text_test, trimmed_length_ends_at_the_last_non_blank) {
  struct row {
    std::string_view text;
    int32_t length;
  } rows[] = {
      {"", 0}, {"    ", 0}, {"a   ", 1}, {"  a b  ", 5}, {"ab\t  ", 3}, {"\t", 1}, {"abc", 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.text));
    EXPECT_EQ(len_trim(r.text), r.length);
    EXPECT_EQ(trimmed(r.text), r.text.substr(0, size_t(r.length)));
  }
}

TEST(text_test, adjustl_keeps_the_length) {
  struct row {
    std::string_view text, expected;
  } rows[] = {
      {"          -7        ", "-7                  "},
      {"abc", "abc"},
      {"   ", "   "},
      {"  \ta ", "\ta   "},
      {" a b", "a b "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.text));
    std::string t(r.text);
    adjustl(t);
    EXPECT_EQ(t, r.expected);
  }
}

TEST(text_test, part_addresses_positions_from_one) {
  std::string t = "abcdefghij";
  std::span<char> part = text_part(t, 3, 5, "T");
  EXPECT_EQ(std::string_view(part.data(), part.size()), "cde");
  part[0] = 'X';
  EXPECT_EQ(t, "abXdefghij");
  EXPECT_EQ(text_part(t, 10, 10, "T").size(), 1u);
  EXPECT_EQ(text_part(t, 1, 10, "T").size(), 10u);
  // An empty part is allowed anywhere, also outside the text.
  EXPECT_EQ(text_part(t, 0, -1, "T").size(), 0u);
  EXPECT_EQ(text_part(t, 12, 11, "T").size(), 0u);
}

TEST(text_test, part_outside_the_text_is_a_runtime_error) {
  std::string t = "abcdefghij";
  EXPECT_EXIT(text_part(t, 9, 11, "NAME"), testing::ExitedWithCode(2), "NAME\\(9:11\\).*10 characters");
  EXPECT_EXIT(text_part(t, 0, 3, "NAME"), testing::ExitedWithCode(2), "NAME\\(0:3\\)");
}

TEST(text_test, printable_escapes_what_could_act_on_a_terminal) {
  using namespace std::string_literals;
  struct row {
    std::string name, text, expected;
  } rows[] = {
      {"plain text", "1.5e3 TMA-1", "1.5e3 TMA-1"},
      {"empty", "", ""},
      {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
      {"carriage return, TAB, line feed", "a\rb\tc\n", "a\\x0db\\x09c\\x0a"},
      {"NUL and DEL", "x\0y\x7f"s, "x\\x00y\\x7f"},
      {"a backslash stays readable", "a\\x1b", "a\\\\x1b"},
      {"well-formed UTF-8 is kept", "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x99\x82",
       "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x99\x82"},
      {"an 8-bit control (CSI)",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},
      {"the first character after the 8-bit controls", "\xc2\xa0", "\xc2\xa0"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a\\x80b"},
      {"a cut-off sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
      {"a cut-off sequence before ASCII",
       "\xe2\x82"
       "a",
       "\\xe2\\x82a"},
      {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"bytes that never start a character", "\xff\xfe", "\\xff\\xfe"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(printable(r.text), r.expected);
  }
}

TEST(text_test, shown_in_field_escapes_only_what_must_be) {
  using namespace std::string_literals;
  struct row {
    std::string name, text;
    size_t width;
    std::string expected;
  } rows[] = {
      // Nothing to escape: exactly the field the text always gave.
      {"padded", "d.tsv", 8, "d.tsv   "},
      {"cut", "markers.tsv", 7, "markers"},
      {"a trailing blank", "keep ", 6, "keep  "},
      {"a backslash stays", "C:\\data", 8, "C:\\data "},
      {"UTF-8 kept", "M\xc3\xbcller", 8, "M\xc3\xbcller "},
      {"UTF-8 cut by the field", "M\xc3\xbcller", 2, "M\xc3"},
      {"UTF-8 cut off by the end of the text", "Ki67 \xc3", 7, "Ki67 \xc3 "},
      // Escaped: each escape whole or not at all.
      {"escape sequence", "\x1b[2Jx", 10, "\\x1b[2Jx  "},
      {"NUL", "a\0b"s, 6, "a\\x00b"},
      {"an escape that does not fit", "abcdefgh\x1b", 10, "abcdefgh  "},
      {"what follows it is not shown", "abcdefg\x07z", 10, "abcdefg   "},
      {"an 8-bit control", "\xc2\x9bm", 10, "\\xc2\\x9bm "},
      {"a stray continuation byte", "a\x80", 6, "a\\x80 "},
      {"a broken sequence inside the text", "\xe2\x82x", 12, "\\xe2\\x82x   "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(shown_in_field(r.text, r.width), r.expected);
  }
}

TEST(text_test, shown_in_field_keeps_every_text_without_controls) {
  // Every text of printable ASCII and well-formed UTF-8 shows as the fixed
  // field of the same width always showed it, wherever the field cuts it.
  const std::string text = "p\xc3\xa4th \xe2\x82\xac/\xf0\x9f\x99\x82 C:\\x1b end ";
  for (size_t width = 0; width <= text.size() + 3; ++width) {
    SCOPED_TRACE(width);
    std::string field = text.substr(0, std::min(width, text.size()));
    field.resize(width, ' ');
    EXPECT_EQ(shown_in_field(text, width), field);
  }
}
