// The data-file scan and the mapping file: sizes of the table, the markers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "runtime/io.h"

// What the scan saw of the data file: its stamp at the opening, and every
// byte it read (the whole file, to its end).
struct data_file_scan {
  file_stamp stamp;
  content_read content;
};

// Measures the data file and reads the mapping file's first line (the
// mapping line), then checks the mapping against the data file.
//
// DATAFILENAME, MAPFILENAME: paths, used exactly as given (a trailing blank
// is part of the name).
// Writes:
//   rows     lines of the data file, every line counted (empty ones too)
//   columns  fields of the data file's first line (csv_value_count of the
//            whole line); 0 for a file without lines
//   factors  value columns: columns, less 1 with a line-name column
//   datarows data rows: rows, less 1 with a header line
//   MAPPING  at least MAPPING_CAPACITY (100) entries, indexed from 0:
//            MAPPING[j - 1] = value column of marker j for j = 1..n, in
//            mapping-line order; every other entry 0
//   n        markers: the mapping line's fields less 2
//
// The mapping line: TAB-separated fields (trailing blanks of the line not
// part of it); its TABs fix n. Its values are read from the whole line by
// free-form input with a status (list_read_text, runtime/input.h), not field
// by field: the header flag (first character of the first value: Y/y a
// header line, N/n none; Yes and No count), the line names flag (first
// character of the second value: Y/y the data file's field 1 is a line
// name, N/n none), then the value-column numbers of markers 1..n, 32-bit
// integers. So a blank or comma inside a field gives further values, r*c
// gives r copies of c (never more than the numbers still wanted), a null
// value (two commas) or a slash leaves the entries not yet read 0, a quoted
// value may hold separators (a quoted number is a text, not a number), and
// values after the n-th number are not read. Value column c is field c, or
// field c + 1 with a line-name column. Later lines are not read.
//
// Returns only when the mapping fits the data file. Otherwise it prints one
// of these message sets, then "Programm canceled", on standard output and
// nothing else there, and ends the job through cancel (exit status 1), in
// this order of checks (the first that fails wins):
//   1 "Error in mapping file": the mapping file has no line; the line's
//     fields give more than 100 markers; the reading fails (the line gives
//     fewer than 2 + n values, or a marker's value is not a 32-bit integer)
//   2 "Error in mapping file:" / "Mapping is supposed to be tab-separated,
//     but no tabs were found": fewer than 2 fields
//   3 "Error in mapping file: Illegal header specification"
//   4 "Error in mapping file: Illegal line names specification"
//   5 "Mapping does not fit the data file": n > factors, or a marker number
//     above factors or below 1 (a 0 left by a null value or a slash too)
// Standard error then says, as "talvenor: ...", which file and what in it
// failed and how to mend it: the empty mapping file, the count of values
// against the n wanted (TABs at the end of the line and empty fields named),
// the value that is not a number with its field, carriage returns as line
// ends (a line without a line feed after it) or one that stands inside a
// line that a line feed ends (its byte: to be removed when it is the line's
// last; with more after it the file may have carriage returns as line ends
// and one line feed at its end, so the advice is to convert them if the
// lines end in them and to remove the stray one if not), a byte-order mark,
// the marker outside the value columns.
//
// Numbers out of step with the fields (a field that gives several values or
// none, a null value, a field left unread in whole or in part: see
// mapping_fields_note, common/mapping_fields.h) change nothing above; a job
// that goes on to the loading gets one note on standard error that says so,
// and the explanation of a marker outside the value columns says it too.
//
// A data file that cannot give the job a data row ends it with a runtime
// error report naming the file, after checks 1 to 5 (a mapping that does
// not fit is told first): a file of one line that holds a carriage return
// (carriage returns alone as line ends make the whole file one line; the
// report says to convert them), an empty file, and a header line alone.
// So does a data file that changes while it is scanned
// (check_data_file_unchanged).
//
// scanned: when given, receives what the scan saw of the data file, for
// read_tma_data_file to check that it loads the same bytes.
void map_tma_data_file(std::string_view DATAFILENAME, std::string_view MAPFILENAME, int32_t& columns, int32_t& rows,
                       int32_t& factors, int32_t& datarows, std::span<int32_t> MAPPING, int32_t& n,
                       data_file_scan* scanned = nullptr);

// Ends the job with a runtime error report, naming the file and saying that
// it changed while it was being read, when the file that `unit` reads no
// longer has the stamp `before` (another file in its place, or a different
// size or modification time), or when its path, looked up again, no longer
// leads to that file (another file renamed over it, the path removed): the
// data file is read twice, sizes measured on one file must not be used to
// load another, and the data loaded must be what the path names at the end.
void check_data_file_unchanged(int32_t unit, const file_stamp& before);

// The same report when the file that `unit` has read to its end is not what
// the scan saw: another stamp than `scan.stamp` (checked first, as
// check_data_file_unchanged does), or bytes other than the scan's, so that
// a rewrite that keeps the size and the modification time is caught too.
void check_data_file_as_scanned(int32_t unit, const data_file_scan& scan);

// Scans the file at `path`: rows = its number of lines (each line counted
// once whatever its length, a last line without a line feed included);
// columns = the field count of its first line, 0 when it has none.
void csvmeasurements(std::string_view path, int32_t& rows, int32_t& columns);

// count = 1 + the number of TAB characters in CSV_RECORD up to its last
// character that is not a blank (space); TABs at the end of a line count.
// An empty or all-blank record has 1 field. No quoting is recognised.
void csv_value_count(std::string_view CSV_RECORD, int32_t& count);
