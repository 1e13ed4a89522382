// Sizes and constants shared by the job and the routine library, and the
// index helpers of the job's arrays.
#pragma once

#include <cstdint>

constexpr int32_t PATH_LENGTH = 200;        // paths of the older routines' texts
constexpr int32_t NAME_LENGTH = 10;         // marker names and tokens
constexpr int32_t RECORD_LENGTH = 300;      // a result record
constexpr int32_t MAPPING_CAPACITY = 100;   // the limit on the number of markers
constexpr float SSQ_START = 2147483648.0f;  // 2^31: start of a minimal total SSQ

// RAWDATA and DATA: datarows x n single-precision reals stored marker by
// marker. 1-based (row i, marker j) -> place in the vector.
inline int64_t marker_cell(int32_t datarows, int32_t i, int32_t j) { return int64_t(j - 1) * datarows + (i - 1); }

// CORRMATRIX: ntest x k, test marker index fastest. 1-based (t, r).
inline int64_t corr_cell(int32_t ntest, int32_t t, int32_t r) { return int64_t(r - 1) * ntest + (t - 1); }

// ORDER_DATA: nsample x ntest, resampling index fastest. 1-based (isample, t).
inline int64_t order_cell(int32_t nsample, int32_t isample, int32_t t) {
  return int64_t(t - 1) * nsample + (isample - 1);
}
