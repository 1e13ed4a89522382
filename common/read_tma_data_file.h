// The data file reader: marker names and marker values of a job.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/constants.h"
#include "common/map_tma_data_file.h"
#include "runtime/io.h"
#include "runtime/text.h"

// Reads the data file DATAFILENAME (a TAB-separated table) with the sizes
// and the mapping that map_tma_data_file found, and stores the markers'
// names and values.
//
// The shape comes from the counts alone: a header line is present exactly
// when datarows < rows, a line-name column exactly when factors < columns.
// Every line is taken as `columns` values by the free-form value rules
// (runtime/input.h): TABs, blanks and commas separate values, quotes hold
// separators, r*c repeats c, a slash ends the line's values; values beyond
// the `columns`-th are not looked at. The value of marker j is value
// MAPPING[j - 1] + 1 of a line with a line-name column, value MAPPING[j - 1]
// without one; one value column selected twice gives two equal markers.
// Values are counted, so every TAB-separated field up to the last selected
// one (the header line's too) must read as exactly one value: a field with a
// blank or a comma inside (unquoted), or a repeat count r*c, would give more
// and move the rest of the line under the wrong markers, an empty field
// fewer. Such a line is refused (see below); a quoted field is one value
// whatever it holds, and fields after the last selected one are not checked.
// A selected value cell, quoted or not, must moreover read as exactly one
// number ("2,5" in quotes is refused, not read as 2). A slash outside quotes
// in a data row's field up to the last selected one (TMA1/A4, 1/2) would end
// the line's values there, leaving the values after it unread: it is
// refused. In the header line a slash ends the line as the value rules say:
// the name of its field ends at the slash (CD4/CD8 gives CD4), the names
// after it are blank, the values are untouched, and a note on standard
// error names the field and says how to keep the names (quote the field).
//
// MAPPING: at least n entries, indexed from 0 (MAPPING[j - 1] = value column
//          of marker j, 1..factors).
// HEADER:  at least n names, indexed from 0. With a header line,
//          HEADER[j - 1] = the header value of marker j, cut or padded to
//          NAME_LENGTH (10) characters (blank for a null value or one left
//          out by a slash); without one, HEADER is not touched.
// RAWDATA: at least datarows * n reals, marker by marker: the value of
//          marker j in data row i (both from 1) at marker_cell(datarows, i, j).
//          Each selected value is read from its whole text as one real.
//
// The reader reads the header line and the data rows; given the scan, it
// then reads the rest of the file (nothing, when the file is as scanned) for
// the comparison of the bytes below. It reports nothing to its caller; these
// end the job with a runtime error report that names the file and the line
// (texts of the file quoted by quoted_input, runtime/text.h: control bytes
// escaped, a long text cut to its start and its length):
//   - a line that holds fewer than `columns` values (an empty field, an
//     empty line, a TAB at the start or end of a line); when a quote that
//     opens one of its values is never closed (it takes the rest of the
//     line), the report names that field and the quote instead; an empty
//     line (or one of blanks only) is named as such, and when it and every
//     line after it are empty, the report says how many empty lines end the
//     file, to be removed;
//   - the file ending before its last data row, or a read error;
//   - a field up to the last selected one that reads as more than one value
//     (1,5  1 5  TMA 1  2*5), with the field's number and text and how to
//     mend it; an empty field there in a line that has enough values all
//     the same (a TAB too many after it);
//   - a selected value that is not a number (for example NA), with its text,
//     or a number beyond single precision (1e40);
//   - a selected value that is missing: blank (an empty quoted field) or a
//     null value; so is a quoted or starred value whose own text gives only
//     a null value or a slash when read as a number (',' or '/5' in quotes,
//     1*2*);
//   - a quoted or starred selected value whose own text reads as more than
//     one value ("2,5"  "1 5"  "2*7"  "1/2"  1*2*3), with the field and how
//     to mend it;
//   - a slash outside quotes in a data row's field up to the last selected
//     one, with the field, its text, that the slash ends the line, and how
//     to mend it (quote the name, or write the number alone);
//   - a marker whose value column lies outside 1..factors;
//   - a file that is not the one scanned, or that changes while it is read
//     (check_data_file_unchanged and check_data_file_as_scanned,
//     common/map_tma_data_file.h): its stamp at the opening must be the
//     scan's (when `scanned` is given), and at the end of the reading the
//     one it had at the opening; with the scan, the bytes read to the end of
//     the file must moreover be the scan's, so that a rewrite that keeps the
//     size and the modification time is not loaded under the scan's counts;
//     and at the end the path, looked up again, must still lead to the file
//     read (not to one renamed over it while the old one was being read).
//     Every report above on what the file holds compares the file first (the
//     rest of it read, with the scan), so that a file cut short or rewritten
//     while it is loaded is reported as changed, not as the short line or
//     bad value that the change produced.
void read_tma_data_file(std::string_view DATAFILENAME, int32_t columns, int32_t rows, int32_t factors, int32_t datarows,
                        std::span<const int32_t> MAPPING, int32_t n, std::span<fixed_text<NAME_LENGTH>> HEADER,
                        std::span<float> RAWDATA, const data_file_scan* scanned = nullptr);
