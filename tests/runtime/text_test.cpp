// Unit tests for runtime/text.cpp
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Assigning a view to a fixed_text<6> gives exactly 6 characters: a shorter value is padded with
// blanks, a longer one keeps its first 6. For example, "ab" becomes "ab" and four blanks, and
// "abcdefgh" becomes "abcdef". A TAB is not a blank here and is kept like any letter.
TEST(text_test, assign_cuts_or_pads) {
  struct row {
    std::string_view value;
    std::string_view expected;  // a text of 6 characters
  } rows[] = {
      {"", "      "}, {"ab", "ab    "}, {"abcdef", "abcdef"}, {"abcdefgh", "abcdef"}, {" a\t", " a\t   "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.value));
    // Prefilled with 'x' so that any character left over from the old content would show in the
    // result.
    fixed_text<6> t("xxxxxx");
    t = r.value;
    EXPECT_EQ(t.view(), r.expected);
  }
}

// Only the space counts as a blank, not TAB: "ab\t  " has length 3 and "\t" alone has length 1.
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
    // trimmed must be exactly the first len_trim characters, which ties the two functions to one
    // rule.
    EXPECT_EQ(trimmed(r.text), r.text.substr(0, size_t(r.length)));
  }
}

// adjustl moves the leading spaces to the end, and the text keeps its length. A TAB is not moved,
// so "  \ta " becomes "\ta   ", still 5 characters.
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

// Positions count from 1, and both ends are included: (3, 5) is "cde". The span points into the
// string itself.
TEST(text_test, part_addresses_positions_from_one) {
  std::string t = "abcdefghij";
  std::span<char> part = text_part(t, 3, 5, "T");
  EXPECT_EQ(std::string_view(part.data(), part.size()), "cde");
  // The write goes through the span into t's own storage, so t changes in place.
  part[0] = 'X';
  EXPECT_EQ(t, "abXdefghij");
  // (10, 10) is the last character, and (1, 10) is the whole text of 10.
  EXPECT_EQ(text_part(t, 10, 10, "T").size(), 1u);
  EXPECT_EQ(text_part(t, 1, 10, "T").size(), 10u);
  // An empty part is allowed anywhere, also outside the text.
  EXPECT_EQ(text_part(t, 0, -1, "T").size(), 0u);
  // An end one less than the start gives an empty part without any bounds check. This holds even
  // past the end, as with (12, 11), or before position 1, as with (0, -1).
  EXPECT_EQ(text_part(t, 12, 11, "T").size(), 0u);
}

TEST(text_test, part_outside_the_text_is_a_runtime_error) {
  std::string t = "abcdefghij";
  // The pattern is a regular expression, so the parentheses are escaped. The report names the
  // part, its bounds and the text's length of 10.
  EXPECT_EXIT(text_part(t, 9, 11, "NAME"), testing::ExitedWithCode(2), "NAME\\(9:11\\).*10 characters");
  EXPECT_EXIT(text_part(t, 0, 3, "NAME"), testing::ExitedWithCode(2), "NAME\\(0:3\\)");
}

// Text is kept when it is printable, well-formed UTF-8 from U+00A0 on. Everything else is written
// as \xNN, one escape per byte: C0 controls, DEL, C1 controls (C2 80..9F), stray, cut-off,
// overlong or surrogate sequences, bytes beyond U+10FFFF, and the bidirectional controls. A
// backslash is doubled, so a literal "\x1b" in the text cannot pass for an escape.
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
      // Bidirectional controls could reorder the message: each escaped whole.
      {"a right-to-left override amid text",
       "a\xe2\x80\xae"
       "b",
       "a\\xe2\\x80\\xaeb"},
      {"the ends of both ranges", "\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
       "\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"their neighbours are kept (U+2029, U+202F, U+2065, U+206A)", "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(printable(r.text), r.expected);
  }
}

// The result is 3 when the bytes from i form one of U+202A..U+202E or U+2066..U+2069, and 0
// otherwise. It is also 0 when i is inside a character, cut off by the end, at the end or past it.
// The neighbour code points just outside both ranges give 0.
TEST(text_test, bidi_control_at_finds_the_three_bytes_of_one) {
  const std::string_view RLO = "\xe2\x80\xae";
  struct row {
    std::string_view text;
    size_t i, expected;
  } rows[] = {
      {RLO, 0, 3},
      {"ab\xe2\x80\xaa", 2, 3},
      {"ab\xe2\x80\xaa", 1, 0},  // the byte before it
      {"ab\xe2\x80\xaa", 3, 0},  // inside it
      {"\xe2\x81\xa6", 0, 3},
      {"\xe2\x81\xa9", 0, 3},
      {"\xe2\x80\xa9", 0, 0},  // U+2029
      {"\xe2\x80\xaf", 0, 0},  // U+202F
      {"\xe2\x81\xa5", 0, 0},  // U+2065
      {"\xe2\x81\xaa", 0, 0},  // U+206A
      {"\xe2\x80", 0, 0},      // cut off by the end
      {RLO, 3, 0},             // at the end
      {RLO, 7, 0},             // past it
      {"", 0, 0},
  };
  for (const row& r : rows) {
    // The trace goes through printable so that the raw control bytes of a row never reach the
    // terminal.
    SCOPED_TRACE(printable(r.text) + " at " + std::to_string(r.i));
    EXPECT_EQ(bidi_control_at(r.text, r.i), r.expected);
  }
}

TEST(text_test, append_shown_escapes_control_characters_only) {
  using namespace std::string_literals;
  struct row {
    // line is what is there before the append, text is what is appended, and expected is the whole
    // line after it.
    std::string name, line, text, expected;
  } rows[] = {
      // Nothing to escape: appended unchanged.
      {"plain", "", "d.tsv", "d.tsv"},
      {"a trailing blank", "", "keep ", "keep "},
      {"a backslash stays", "", "C:\\x1b", "C:\\x1b"},
      {"UTF-8 letters", "", "Gr\303\266\303\237e", "Gr\303\266\303\237e"},
      {"Latin-1 letters", "", "Gr\366\337e", "Gr\366\337e"},
      {"UTF-8 cut off by the end of the text", "", "Ki67 \xc3", "Ki67 \xc3"},
      {"a stray continuation byte", "", "a\x80", "a\x80"},
      {"a broken sequence", "", "\xe2\x82x", "\xe2\x82x"},
      {"a C2 before a letter", "", "\xc2\xa0x", "\xc2\xa0x"},
      // Control characters, each escape whole, nothing after it lost.
      {"escape sequence", "", "\x1b[2Jx", "\\x1b[2Jx"},
      {"NUL", "", "a\0b"s, "a\\x00b"},
      {"TAB, CR, LF, DEL", "", "\t\r\n\x7f", "\\x09\\x0d\\x0a\\x7f"},
      {"an escape at the end", "", "abcdefgh\x1b", "abcdefgh\\x1b"},
      {"what follows is kept", "", "abcdefg\x07z", "abcdefg\\x07z"},
      {"an 8-bit control", "", "\xc2\x9bm", "\\xc2\\x9bm"},
      {"the first and last 8-bit controls", "", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
      // Appended to a line: the text joins what is there.
      {"after a line", "marker:  ", "a\x01", "marker:  a\\x01"},
      {"an 8-bit control across the join", "abc\xc2", "\x9bm", "abc\\xc2\\x9bm"},
      {"a C2 before a letter across the join", "abc\xc2", "\xa0m", "abc\xc2\xa0m"},
      {"an escape before the join stays", "a\\xc2", "\x9b", "a\\xc2\x9b"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string line = r.line;
    append_shown(line, r.text);
    EXPECT_EQ(line, r.expected);
  }
}

TEST(text_test, append_shown_keeps_every_byte_but_the_controls) {
  // Alone, every byte from 0x20 on but DEL is kept, 0x80..0xff included (a
  // Latin-1 letter, or a part of a UTF-8 character): only C2 before one of
  // 80..9F makes an 8-bit control.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string text(1, char(b));
    std::string line = "x";
    append_shown(line, text);
    if (b < 0x20 || b == 0x7f) {
      char escaped[8];
      // The escape uses two lowercase hex digits: byte 0x1b gives "x\x1b".
      std::snprintf(escaped, sizeof escaped, "x\\x%02x", b);
      EXPECT_EQ(line, escaped);
    } else {
      EXPECT_EQ(line, "x" + text);
    }
  }
}

// Up to 80 columns, the printable form is quoted whole. Longer text keeps at most 64 columns and
// gives the byte count. A \xNN escape takes 4 columns, a doubled backslash 2, and a UTF-8
// character 1. For example, 62 'a' and a TAB come to 66 columns, so the cut falls at 62 of 62+1+80
// = 143 bytes. 63 'a' and a euro make 64 columns, and the next euro would make 65, so the first 66
// bytes of 149 are kept.
TEST(text_test, quoted_input_cuts_a_long_text_and_says_how_long) {
  const std::string A80(80, 'a');
  const std::string A64(64, 'a');
  const std::string EURO = "\xe2\x82\xac";  // one column, three bytes
  const std::string RLO = "\xe2\x80\xae";   // 12 columns, three escapes
  struct row {
    std::string name, text, expected;
  } rows[] = {
      {"short, escaped as printable", "x\x1b[2J", "'x\\x1b[2J'"},
      {"80 columns: whole", A80, "'" + A80 + "'"},
      {"81 columns: cut to 64", A80 + "b", "'" + A64 + "'... (the first 64 of 81 bytes)"},
      {"10 MB", std::string(10'000'000, 'a'), "'" + A64 + "'... (the first 64 of 10000000 bytes)"},
      // An escape or a character is whole or not at all.
      {"an escape at the cut", std::string(62, 'a') + "\t" + A80,
       "'" + std::string(62, 'a') + "'... (the first 62 of 143 bytes)"},
      {"a backslash at the cut", std::string(63, 'a') + "\\" + A80,
       "'" + std::string(63, 'a') + "'... (the first 63 of 144 bytes)"},
      {"a bidirectional control at the cut", std::string(60, 'a') + RLO + A80,
       "'" + std::string(60, 'a') + "'... (the first 60 of 143 bytes)"},
      {"a bidirectional control takes 12 columns: 80 whole", std::string(68, 'a') + RLO,
       "'" + std::string(68, 'a') + "\\xe2\\x80\\xae'"},
      {"UTF-8 counts one column a character", std::string(63, 'a') + EURO + EURO + A80,
       "'" + std::string(63, 'a') + EURO + "'... (the first 66 of 149 bytes)"},
      {"80 characters of UTF-8: whole",
       [&] {
         // Eighty euro signs are 240 bytes but only 80 columns, so they are quoted whole.
         std::string t;
         for (int i = 0; i < 80; ++i) t += EURO;
         return t;
       }(),
       [&] {
         std::string t = "'";
         for (int i = 0; i < 80; ++i) t += EURO;
         return t + "'";
       }()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(quoted_input(r.text), r.expected);
  }
}
