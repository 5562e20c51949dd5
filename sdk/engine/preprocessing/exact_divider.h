// Division by a divisor fixed for a whole image as a multiply and a shift,
// with exactly the quotients of integer division.
#pragma once

#include <cstdint>

namespace kvr::engine {

// Quotients n / d for all n below 2^k as (n * multiplier) >> shift, with
// multiplier = ceil(2^(k + l) / d) and 2^l >= d: the multiplier's excess over
// 2^(k + l) / d is below 1, so n times it adds less than 1 / d to the true
// ratio, never enough to reach the next integer. k <= 31 keeps the product
// within 64 bits.
struct ExactDivider {
  uint64_t multiplier = 0;
  int shift = 0;
  bool usable = false;  // false when the divisor or the numerators are too large (or the divisor is 0)

  uint64_t Divide(uint64_t numerator) const { return (numerator * multiplier) >> shift; }
  // Truncated towards zero, as integer division does.
  int64_t DivideSigned(int64_t numerator) const {
    return numerator >= 0 ? static_cast<int64_t>(Divide(static_cast<uint64_t>(numerator)))
                          : -static_cast<int64_t>(Divide(static_cast<uint64_t>(-numerator)));
  }
};

// A divider exact for every numerator of magnitude up to largestNumerator.
inline ExactDivider DividerFor(uint64_t divisor, uint64_t largestNumerator) {
  ExactDivider divider;
  int k = 0, l = 0;
  while (k < 64 && (largestNumerator >> k) != 0) ++k;
  while (l < 63 && (uint64_t{1} << l) < divisor) ++l;
  if (divisor == 0 || k > 31 || l > 31) return divider;
  divider.shift = k + l;
  divider.multiplier = ((uint64_t{1} << divider.shift) + divisor - 1) / divisor;
  divider.usable = true;
  return divider;
}

}  // namespace kvr::engine
