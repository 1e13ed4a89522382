// Fixed-length, blank-padded texts.
#include "runtime/text.h"

#include <algorithm>
#include <string>

#include "runtime/stop.h"

void text_assign(std::span<char> dst, std::string_view src) {
  const size_t n = std::min(dst.size(), src.size());
  std::copy_n(src.data(), n, dst.data());
  std::fill(dst.begin() + n, dst.end(), ' ');
}

int32_t len_trim(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? 0 : int32_t(last + 1);
}

std::string_view trimmed(std::string_view text) { return text.substr(0, size_t(len_trim(text))); }

void adjustl(std::span<char> text) {
  auto first = std::find_if(text.begin(), text.end(), [](char c) { return c != ' '; });
  auto end = std::copy(first, text.end(), text.begin());
  std::fill(end, text.end(), ' ');
}

std::span<char> text_part(std::span<char> text, int32_t first, int32_t last, std::string_view what) {
  if (last < first) return text.first(0);
  const int64_t length = int64_t(text.size());
  if (first < 1 || last > length) {
    fatal("text range violation: " + std::string(what) + "(" + std::to_string(first) + ":" + std::to_string(last) +
          ") lies outside its " + std::to_string(length) + " characters");
  }
  return text.subspan(size_t(first - 1), size_t(last - first + 1));
}

size_t bidi_control_at(std::string_view s, size_t i) noexcept {
  if (i >= s.size() || s.size() - i < 3 || static_cast<unsigned char>(s[i]) != 0xe2) return 0;
  const unsigned char second = static_cast<unsigned char>(s[i + 1]);
  const unsigned char third = static_cast<unsigned char>(s[i + 2]);
  if (second == 0x80 && third >= 0xaa && third <= 0xae) return 3;  // U+202A..U+202E
  if (second == 0x81 && third >= 0xa6 && third <= 0xa9) return 3;  // U+2066..U+2069
  return 0;
}

namespace {

// Length of the well-formed UTF-8 character that starts at text[i] and is
// not an 8-bit control, or 0.
size_t utf8_character_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  size_t length = 0;
  unsigned char low = 0x80;  // bounds of the second byte
  unsigned char high = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    if (b0 == 0xe0) low = 0xa0;   // overlong
    if (b0 == 0xed) high = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    if (b0 == 0xf0) low = 0x90;   // overlong
    if (b0 == 0xf4) high = 0x8f;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  if (b0 == 0xc2 && byte(i + 1) <= 0x9f) return 0;  // U+0080..U+009F
  return length;
}

// Bytes shown as they are from text[i] on: 1 for a printable ASCII byte, a
// whole UTF-8 character (see utf8_character_length); 0 for a byte that is
// written as \xNN.
size_t kept_length(std::string_view text, size_t i) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  if (b >= 0x20 && b < 0x7f) return 1;
  return b >= 0x80 ? utf8_character_length(text, i) : 0;
}

// A control character as a terminal takes it: a byte below 0x20, DEL, or
// the first byte of an 8-bit control as UTF-8 writes it (C2 80 to C2 9F).
bool is_control(unsigned char b) { return b < 0x20 || b == 0x7f; }
bool is_c1_pair(unsigned char first, unsigned char second) { return first == 0xc2 && second >= 0x80 && second <= 0x9f; }

constexpr char HEX[] = "0123456789abcdef";

void append_escaped(std::string& out, unsigned char b) {
  out += "\\x";
  out.push_back(HEX[b >> 4]);
  out.push_back(HEX[b & 15]);
}

// Appends what starts at text[i] as printable() shows it - a bidirectional
// control as the escapes of its bytes, a character or byte kept as it is,
// or one byte escaped - and returns the bytes of `text` taken; `columns`
// grows by the columns shown.
size_t append_printable(std::string& out, std::string_view text, size_t i, size_t& columns) {
  if (const size_t control = bidi_control_at(text, i); control > 0) {
    for (size_t k = 0; k < control; ++k) append_escaped(out, static_cast<unsigned char>(text[i + k]));
    columns += 4 * control;
    return control;
  }
  const size_t length = kept_length(text, i);
  if (length == 0) {
    append_escaped(out, static_cast<unsigned char>(text[i]));
    columns += 4;
    return 1;
  }
  if (text[i] == '\\') {
    out.push_back('\\');
    ++columns;
  }
  out.append(text.substr(i, length));
  ++columns;
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t columns = 0;
  for (size_t i = 0; i < text.size();) i += append_printable(out, text, i, columns);
  return out;
}

std::string quoted_path(std::string_view path) { return "'" + printable(path) + "'"; }

std::string quoted_input(std::string_view text) {
  std::string out = "'";
  size_t columns = 0;
  size_t cut_bytes = 0;  // bytes of `text` within the first QUOTED_INPUT_CUT columns
  size_t cut_size = 1;   // and their size in `out`
  size_t i = 0;
  while (i < text.size() && columns <= QUOTED_INPUT_WHOLE) {
    i += append_printable(out, text, i, columns);
    if (columns <= QUOTED_INPUT_CUT) {
      cut_bytes = i;
      cut_size = out.size();
    }
  }
  if (i == text.size() && columns <= QUOTED_INPUT_WHOLE) return out + "'";
  // Too long for one line: only its first columns, and how long it is.
  out.resize(cut_size);
  return out + "'... (the first " + std::to_string(cut_bytes) + " of " + std::to_string(text.size()) + " bytes)";
}

void append_shown(std::string& line, std::string_view text) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  size_t i = 0;
  // A C2 that ends the line and a byte 80..9F that starts the text would
  // meet on the terminal as one 8-bit control.
  if (!line.empty() && !text.empty() && is_c1_pair(static_cast<unsigned char>(line.back()), byte(0))) {
    line.pop_back();
    append_escaped(line, 0xc2);
    append_escaped(line, byte(0));
    i = 1;
  }
  for (; i < text.size(); ++i) {
    const unsigned char b = byte(i);
    if (is_control(b)) {
      append_escaped(line, b);
    } else if (i + 1 < text.size() && is_c1_pair(b, byte(i + 1))) {
      append_escaped(line, b);
      append_escaped(line, byte(++i));
    } else {
      line.push_back(char(b));
    }
  }
}
