// Order search that writes the correlation matrix and the best order's fitted lines to report files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// perm_tj_reporting: runs perm_tj's search on one correlation matrix and
// writes two report files beside the result file, instead of handing the
// best order back.
//
// RESULTFILE: the result file's path, blank-padded (trailing blanks are not
//   part of it). The reports are RESULTFILE + ".cor" and RESULTFILE + ".txt".
// CORRMATRIX: ntest x k single-precision reals, read only;
//   cell (t, r) = corr_cell(ntest, t, r), test marker index fastest.
//
// The search scores the orders of ranks 0 .. ntest!/2 - 1 of the
// Trotter-Johnson enumeration exactly as perm_tj does (same fits, same
// left-to-right totals from 0, same strict comparison from SSQ_START), and
// keeps the intercept a and slope b of each reference marker's line
// (position = a + b * correlation) for the first order with the minimal
// total.
// Matrix report (".cor"): ntest lines, test markers 1..ntest in turn, each
//   the k correlations of that test marker as real fields (fixed point, 6
//   decimals, leading blanks removed) separated by one TAB. ntest <= 0
//   writes no line, so an existing file keeps its contents.
// Fit report (".txt"): two lines, "a:" then a TAB and an intercept per
//   reference marker, "b:" then the slopes likewise. When no order improves
//   on SSQ_START (ntest <= 1, or every total NaN or too large) the fields are
//   "NaN". Neither report holds the best order or its total.
// Each report takes its unit from get_unit right before its open and is
// closed before the next is opened; calls must not overlap.
//
// Runtime error report (fatal): ntest above 12 (its 32-bit rank cannot
// count ntest!/2 orders beyond that, so the search would never end); a
// trimmed RESULTFILE longer than 196 characters (the report names would
// lose their suffix within 200 characters); k above MAPPING_CAPACITY;
// CORRMATRIX shorter than ntest * k; a report line longer than 200
// characters; a report that cannot be opened or written.
void perm_tj_reporting(std::string_view RESULTFILE, std::span<const float> CORRMATRIX, int32_t k, int32_t ntest);

// linfit_reporting: linfit's least-squares line y = a + b*x through the
// npoints pairs (X[i], Y[i]), 0-based, with the same single-precision steps:
// SSQ_FIT is bit for bit linfit's, and the line's intercept a and slope b
// are written as well. npoints <= 0: SSQ_FIT = 0 and intercept and slope
// are NaN (0/0 means and slope); X and Y are not read. An abscissa without
// spread gives a NaN or infinite slope and intercept and a NaN SSQ_FIT.
void linfit_reporting(std::span<const float> X, std::span<const float> Y, int32_t npoints, float& SSQ_FIT,
                      float& intercept, float& slope);
