// Integer fields of result records, and the width of an integer.
#pragma once

#include <cstdint>
#include <span>

// Appends the integer field of `ival` to the record RECORD (a text of any
// length L, blank-padded; what it holds ends at its last non-blank
// character, position m). When m > 0 a TAB goes to position m + 1 and the
// field follows it; when m = 0 the field starts at position 1. The field is
// the decimal digits of `ival` with a minus sign when it is negative, in
// exactly i4_width(ival) characters. Nothing else of RECORD changes.
// A TAB or field that would end behind position L: runtime error report
// ("result record longer than L characters").
void csv_record_append_i4(int32_t ival, std::span<char> RECORD);

// Number of characters of `ival` written in its own width: its decimal
// digits (1 for 0), plus 1 when it is negative. 11 for -2147483648.
int32_t i4_width(int32_t ival);

// Integer part of the decimal logarithm of |ival|: its number of decimal
// digits less 1; 0 for 0. 9 for -2147483648.
int32_t i4_log_10(int32_t ival);
