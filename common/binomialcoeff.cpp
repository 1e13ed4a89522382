// The binomial coefficient.
#include "common/binomialcoeff.h"

#include <algorithm>
#include <limits>

void binomialcoeff(int32_t nset, int32_t nsub, int32_t& value) {
  constexpr int64_t largest = std::numeric_limits<int32_t>::max();
  const int64_t other = int64_t(nset) - nsub;
  const int64_t mn = std::min<int64_t>(nsub, other);
  if (mn < 0) {
    value = 0;
    return;
  }
  if (mn == 0) {
    value = 1;
    return;
  }
  const int64_t mx = std::max<int64_t>(nsub, other);
  // After step i, v = binomial(mx + i, i), which grows with i up to mn: once
  // it passes the 32-bit range the result does too. Until then v * (mx + i)
  // stays below 2^62, and the division is exact.
  int64_t v = mx + 1;
  for (int64_t i = 2; i <= mn && v <= largest; ++i) v = v * (mx + i) / i;
  value = int32_t(std::min(v, largest));
}
