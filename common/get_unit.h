// Free unit numbers for files opened by path.
#pragma once

#include <cstdint>

// iunit = the lowest unit number in 10..99 that no open file uses, or 0
// when all 90 are in use. Reserves nothing: two calls without an open
// between them return the same number, so take the unit right before the
// open.
void get_unit(int32_t& iunit);
