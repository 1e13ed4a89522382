// Steps of the job driver that work on the job's arrays: the uniform marker
// check and the result file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/constants.h"
#include "runtime/text.h"

// Uniform marker check of the bootstrap method. Every name of HEADER is set
// to ten blanks; marker j (1..n) whose vector RAWDATA(1..datarows, j) holds no
// two different values gets "X" and nine blanks. A marker without values
// (datarows <= 0) counts as uniform. Returns true when at least one marker is
// uniform. RAWDATA is not changed and nothing is drawn.
bool uniform_marker_check(int32_t datarows, int32_t n, std::span<const float> RAWDATA,
                          std::span<fixed_text<NAME_LENGTH>> HEADER);

// Opens the result file as a replacement unit (runtime/io.h): the records go
// to a new file beside it, which takes its place only when all are written;
// an unwritable result path is a runtime error report now, before the work.
// Returns the unit.
int32_t open_result_file(std::string_view resultfile);

// The largest size in bytes of a result file: nsample records of the SSQ
// field (at most 14 characters) and ntest order fields (a TAB and at most
// the digits of ntest), each with its line feed.
int64_t result_file_size_bound(int32_t nsample, int32_t ntest);

// Writes the result file on `unit` (from open_result_file): for isample =
// 1..nsample one line, the SSQ field of SSQ_G_DATA(isample) then the ntest
// order fields of row isample of ORDER_DATA (nsample x ntest, resampling
// index fastest), TAB-separated. The new file is then whole, synced to the
// disk and closed, but the old one is not replaced yet: replace_result_file
// does that. With nsample <= 0 no line is written: an existing file will
// keep its contents, a missing one is created empty.
void write_result_file(int32_t unit, int32_t nsample, int32_t ntest, std::span<const float> SSQ_G_DATA,
                       std::span<const int32_t> ORDER_DATA);

// The job's last act, after every line of the log and of standard output is
// written: the result file of write_result_file replaces the old one and
// `unit` is closed. From here a signal no longer ends the job; a refused
// rename is a runtime error report that keeps the old file.
void replace_result_file(int32_t unit);
