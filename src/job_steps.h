// Steps of the job driver that work on the job's arrays: the uniform marker
// check and the result file.
#pragma once

#include <cstdint>
#include <span>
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

// Writes the result file: for isample = 1..nsample one line, the SSQ field of
// SSQ_G_DATA(isample) then the ntest order fields of row isample of
// ORDER_DATA (nsample x ntest, resampling index fastest), TAB-separated. With
// nsample <= 0 the file is opened and closed without a line: an existing file
// keeps its contents, a missing one is created empty.
void write_result_file(std::string_view resultfile, int32_t nsample, int32_t ntest, std::span<const float> SSQ_G_DATA,
                       std::span<const int32_t> ORDER_DATA);
