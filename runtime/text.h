// Fixed-length, blank-padded texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A text has a fixed length L. Storing a shorter value pads it with blanks
// on the right, storing a longer one keeps its first L characters. A blank
// is the space character only: a TAB is an ordinary character.
//
// Routines that take "a text of any length" take std::span<char> (in/out)
// or std::string_view (in); fixed_text<L> is the value type that owns one.

// Copies src into dst: cut to dst.size(), or padded with blanks.
void text_assign(std::span<char> dst, std::string_view src);

// Position (1-based) of the last character that is not a blank; 0 when the
// text is all blanks or empty.
int32_t len_trim(std::string_view text);

// The text up to its last non-blank character.
std::string_view trimmed(std::string_view text);

// Moves the text left over its leading blanks and pads the right end with
// as many blanks, so that the length stays the same.
void adjustl(std::span<char> text);

// The part first..last (1-based, inclusive) of a text. A part whose last
// position exceeds the text's length, or whose first position is below 1
// while it is not empty, is a text range violation: runtime error report
// naming `what`. An empty part (last < first) is allowed anywhere.
std::span<char> text_part(std::span<char> text, int32_t first, int32_t last, std::string_view what);

template <int32_t L>
struct fixed_text {
  static_assert(L > 0);
  std::array<char, L> c;

  fixed_text() { c.fill(' '); }
  explicit fixed_text(std::string_view value) { text_assign(c, value); }
  fixed_text& operator=(std::string_view value) {
    text_assign(c, value);
    return *this;
  }
  static constexpr int32_t length() { return L; }
  std::span<char> span() { return c; }
  std::string_view view() const { return std::string_view(c.data(), c.size()); }
  std::string_view trim() const { return trimmed(view()); }
  bool operator==(const fixed_text&) const = default;
};

// The text as it may be shown in a message on a terminal: every byte that
// could act on the terminal or hide what the text holds is written as \xNN
// (two lowercase hex digits) - control bytes (below 0x20, and 0x7f), bytes
// that are not part of a well-formed UTF-8 character (stray, overlong or
// cut-off sequences, surrogates, beyond U+10FFFF), the 8-bit controls
// U+0080..U+009F, and the bidirectional controls (see bidi_control_at), which
// could reorder the message around them (\xe2\x80\xae for U+202E), byte by
// byte. A backslash is written as \\ so that the escaped form is never
// ambiguous. Everything else, well-formed UTF-8 included, is kept as it is.
std::string printable(std::string_view text);

// 3 when the bytes of a bidirectional control - U+202A..U+202E (E2 80 AA to
// E2 80 AE: the embeddings, overrides and their end) or U+2066..U+2069 (E2
// 81 A6 to E2 81 A9: the isolates and their end) - start at s[i], else 0
// (also for i at or past the end). Reads s only: async-signal-safe, no
// allocation.
size_t bidi_control_at(std::string_view s, size_t i) noexcept;

// A path as a message shows it: whole, in apostrophes, escaped as printable()
// writes it. Texts read from an input are quoted by quoted_input, which cuts
// a long one.
std::string quoted_path(std::string_view path);

// A text read from an input (a value, a field, a line) as a message quotes
// it: in apostrophes and escaped as printable() writes it, when that takes
// at most QUOTED_INPUT_WHOLE (80) columns. A longer one is cut to its first
// QUOTED_INPUT_CUT (64) columns, at an escape or a character boundary, and
// followed by its length, so that a report stays about one line whatever
// the input holds:  'abc...xyz'... (the first 64 of 10485760 bytes).
// A column is a byte kept as it is, a UTF-8 character, or the two or four
// characters of an escape; a bidirectional control's three escapes (12
// columns) are kept or cut together.
constexpr size_t QUOTED_INPUT_WHOLE = 80;
constexpr size_t QUOTED_INPUT_CUT = 64;
std::string quoted_input(std::string_view text);

// Appends `text` to `line` as a file that users print on a terminal shows it
// (the log's paths and marker names): the control characters - bytes below
// 0x20, DEL (0x7f) and the 8-bit controls as UTF-8 writes them (C2 80 to
// C2 9F) - are written as \xNN (two lowercase hex digits), byte by byte.
// Every other byte is kept as it is: letters in UTF-8 and in Latin-1 alike,
// malformed UTF-8 and a backslash, so that a text with nothing to escape is
// appended unchanged. A C2 that ends `line` and a byte 80..9F that starts
// `text` would meet as an 8-bit control: both are escaped.
void append_shown(std::string& line, std::string_view text);
