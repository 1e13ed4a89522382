// The older table reader: a header line of names and lines of numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/constants.h"
#include "runtime/text.h"

// Reads the table file FILENAME: line 1 is a header line, then `datarows`
// lines of numbers; every column is a value (no mapping, no line-name
// column).
//
// Each line is read by one free-form input statement (runtime/input.h) as
// `columns` tokens of NAME_LENGTH (10) characters: TABs, blanks and commas
// separate them, an empty field gives none, a longer token keeps its first
// 10 characters, a line with fewer tokens takes the rest from the next line
// and one with more has its surplus passed over.
//
// HEADER: at least `columns` names, indexed from 0: HEADER[c - 1] = token c
//         of line 1.
// TABLE:  at least datarows * columns reals, column by column: the number of
//         column c in data row i (both from 1, data row i is line i + 1) at
//         (c - 1) * datarows + (i - 1).
//         A data row's numbers are read by one free-form input whose lines
//         are the row's `columns` tokens in order, so numbers are taken
//         across tokens: a token holding two numbers (a quoted field with a
//         blank) gives two, a blank token none, and numbers after the
//         `columns`-th are passed over. An entry that this read leaves
//         without a value (a null value, a slash) keeps what it held.
//
// Checks nothing itself: the file ending before the last data row, a token
// that is not a number, or a row whose tokens give fewer than `columns`
// numbers end the job with a runtime error report naming the file and line.
void readfile(std::string_view FILENAME, int32_t datarows, int32_t columns, std::span<fixed_text<NAME_LENGTH>> HEADER,
              std::span<float> TABLE);
