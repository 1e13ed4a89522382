// The floating-point mode of the job.
#pragma once

// Switches on flush-to-zero (a result that would be subnormal becomes zero)
// and denormals-are-zero (a subnormal operand counts as zero) for the
// calling thread: bits 15 and 6 of MXCSR are set, every other bit (the
// exception masks and the rounding mode among them) is left as it is, so no
// floating-point exception traps.
void set_fp_mode();

// True when the calling thread runs in the job's mode.
bool fp_mode_is_set();
