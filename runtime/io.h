// Units and files by path: opening, closing, line input and line output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A unit is a 32-bit number naming an open file. Standard output and
// standard error are always open and are named by OUTPUT_UNIT and
// ERROR_UNIT; files take the unit that get_unit returns, in 10..99.
constexpr int32_t OUTPUT_UNIT = 6;
constexpr int32_t ERROR_UNIT = 0;
constexpr int32_t FIRST_FILE_UNIT = 10;
constexpr int32_t LAST_FILE_UNIT = 99;

// True when `unit` is connected to an open file (standard output and
// standard error always are). get_unit (common/get_unit.h) asks this.
bool unit_in_use(int32_t unit);

// Connects `unit` to the file at `path` (trailing blanks are not part of the
// name). Tries read-write, then read-only, then write-only; a missing file
// is created empty. Opening never changes the file: an existing file keeps
// its contents until the first line is written to it, and that first line
// discards everything behind it. A file that cannot be opened or created
// in any of these ways: runtime error report naming the path and the reason.
// A regular file that is already open on another unit, under whatever
// path, is refused the same way (devices such as /dev/null are not).
void open_by_path(int32_t unit, std::string_view path);

// Writes out what is still held, closes the file and frees the unit.
void close_unit(int32_t unit);

// Writes out and closes every open file (used by every ending of the job).
void close_all_units();

// True when `path` (trailing blanks removed) names an existing entry of the
// file system that is not a directory. Opens and creates nothing.
bool file_exists(std::string_view path);

// True when the two paths (trailing blanks removed) name one regular file:
// the same existing file however spelled (links included), or, where
// neither exists yet, the same place. Devices such as /dev/null are never
// the same file. Opens and creates nothing.
bool same_file(std::string_view a, std::string_view b);

// The path a unit was opened with, for messages ("standard output" and
// "standard error" for those two).
std::string unit_path(int32_t unit);

// Number of the line last read from `unit` (1-based; 0 before the first).
int64_t unit_line_number(int32_t unit);

// Line input, the whole line: the next line of `unit` without its line feed
// and without one carriage return just before it; a last line without a
// line feed is a line all the same. Returns false at the end of the file.
// The view stays valid until the next read from the unit. A read error is a
// runtime error report.
bool next_line(int32_t unit, std::string_view& line);

// Line input into a text: the next line, cut to text.size() or padded with
// blanks. At the end of the file: with `iostat` given, *iostat = -1 and the
// text is unchanged; without it, runtime error report. *iostat = 0 when a
// line was read.
void read_line(int32_t unit, std::span<char> text, int32_t* iostat = nullptr);

// Line output: writes `line` and a line feed as one indivisible write, and
// hands it to the operating system at once. `line` may hold line feeds that
// separate the lines of one output statement: they are written together. The first line written to a
// file after its open discards the file's old contents. A refused write is a
// runtime error report. Lines written from several threads never mix.
void write_line(int32_t unit, std::string_view line);
