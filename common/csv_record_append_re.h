// Real fields of result records.
#pragma once

#include <span>

// Appends the real field of `rval` to the record RECORD (a text of any
// length L, blank-padded; what it holds ends at its last non-blank
// character, position m). When m > 0 a TAB goes to position m + 1 and the
// field follows it; when m = 0 the field starts at position 1.
// The field is `rval` written fixed-point with 6 decimals in 14 columns,
// without the leading blanks: a minus sign for a negative value (also one
// that rounds to zero), the integer digits (0 below 1 in magnitude), the
// point and 6 decimals; 8 to 14 characters. A value that needs more than 14
// columns gives 14 asterisks, a NaN "NaN", an infinity "Infinity" or
// "-Infinity". Rounding is from the exact value of `rval`, an exact halfway
// value going to the even last decimal. Nothing else of RECORD changes.
// A TAB or field that would end behind position L: runtime error report
// ("result record longer than L characters").
void csv_record_append_re(float rval, std::span<char> RECORD);
