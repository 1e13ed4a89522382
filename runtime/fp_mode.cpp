// The floating-point mode of the job.
#include "runtime/fp_mode.h"

#include <xmmintrin.h>

namespace {
// Bit positions within MXCSR.
constexpr unsigned FLUSH_TO_ZERO = 1u << 15;
constexpr unsigned DENORMALS_ARE_ZERO = 1u << 6;
}  // namespace

void set_fp_mode() { _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO | DENORMALS_ARE_ZERO); }

bool fp_mode_is_set() {
  unsigned csr = _mm_getcsr();
  // Both bits must be set; either one alone counts as not in the job's mode.
  return (csr & FLUSH_TO_ZERO) != 0 && (csr & DENORMALS_ARE_ZERO) != 0;
}
