// Integer square roots, arc tangents, point directions and distances shared by
// extraction and matching. Everything is table-driven integer arithmetic so
// templates come out identical on every build.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

// a / b (b != 0), truncated towards zero as integer division does, but by the
// floating divider, which is several times faster. Exact: while |a| and |b|
// stay below 2^52 the correctly rounded quotient of a non-integer ratio stays
// more than half an ulp from the next integer.
inline int64_t TruncatedQuotient(int64_t a, int64_t b) {
  constexpr int64_t kExactLimit = int64_t{1} << 52;
  if (a > -kExactLimit && a < kExactLimit && b > -kExactLimit && b < kExactLimit)
    return static_cast<int64_t>(static_cast<double>(a) / static_cast<double>(b));
  return a / b;
}

// Largest r with r * r <= value.
inline uint32_t IntegerSquareRoot(uint32_t value) {
  uint32_t root = static_cast<uint32_t>(std::sqrt(static_cast<double>(value)));
  // The double estimate can be one off near perfect squares.
  while (static_cast<uint64_t>(root) * root > value) --root;
  while (static_cast<uint64_t>(root + 1) * (root + 1) <= value) ++root;
  return root;
}

// Square root rounded to the nearest integer.
inline uint32_t RoundedSquareRoot(uint32_t value) {
  uint32_t root = IntegerSquareRoot(value);
  // sqrt(value) >= root + 0.5 exactly when value > root^2 + root.
  return static_cast<uint64_t>(value) > static_cast<uint64_t>(root) * root + root ? root + 1 : root;
}

// round(atan(num / den) / step) for num, den in 0..49 (den = 0: the right
// angle), for steps of 3 and 1.5 degrees.
constexpr int kAngleTableSide = 50;
using AngleTable = std::array<std::array<uint8_t, kAngleTableSide>, kAngleTableSide>;
const AngleTable& OrientationAngleTable();  // 3-degree steps
const AngleTable& PointAngleTable();        // 1.5-degree steps

// Brings both magnitudes into the table: the larger becomes 49.
inline void ScaleIntoAngleTable(int64_t& a, int64_t& b) {
  int64_t largest = a > b ? a : b;
  if (largest >= kAngleTableSide) {
    a = TruncatedQuotient(a * (kAngleTableSide - 1) + largest / 2, largest);
    b = TruncatedQuotient(b * (kAngleTableSide - 1) + largest / 2, largest);
  }
}

// Gradient angle of a tensor in 3-degree steps: round(atan(w / u) / 3),
// 0..30, 30 when u = 0. Both inputs are non-negative and are scaled into the
// 50 x 50 table first.
inline int OrientationArcTangent(int64_t w, int64_t u, const AngleTable& table = OrientationAngleTable()) {
  ScaleIntoAngleTable(u, w);
  if (u == 0) return 30;
  return table[w][u];
}

// Directed angle 0..239 (1.5-degree steps, clockwise on screen) from point A
// to point B; 180 when they coincide.
int DirectionBetween(int ax, int ay, int bx, int by);

// Distance rounded down to an integer root and then made odd; 255 when far.
// These run in the matcher's innermost loops, hence inline.
inline int OddRoot(uint64_t squareSum) {
  if (squareSum > 65535) return 255;
  int root = static_cast<int>(IntegerSquareRoot(static_cast<uint32_t>(squareSum)));
  return root % 2 == 0 ? root + 1 : root;
}
inline int64_t CappedMagnitude(int value) {
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  return magnitude > 255 ? 255 : magnitude;
}
inline int OddDistance(int ax, int ay, int bx, int by) {
  int64_t dx = CappedMagnitude(bx - ax);
  int64_t dy = CappedMagnitude(by - ay);
  return OddRoot(static_cast<uint64_t>(dx * dx + dy * dy));
}
// The same rule for three components.
inline int OddDistance3(int a, int b, int c) {
  int64_t x = CappedMagnitude(a);
  int64_t y = CappedMagnitude(b);
  int64_t z = CappedMagnitude(c);
  return OddRoot(static_cast<uint64_t>(x * x + y * y + z * z));
}

// Difference of two undirected ridge directions (0..119), folded into 0..60.
inline int FoldedHalfCircleDifference(int a, int b) {
  int difference = (a > b ? a - b : b - a) % kHalfCircleSteps;
  return difference > kHalfCircleSteps / 2 ? kHalfCircleSteps - difference : difference;
}
// Difference of two directed angles (0..239), folded into 0..120.
inline int FoldedFullCircleDifference(int a, int b) {
  int difference = (a > b ? a - b : b - a) % kFullCircleSteps;
  return difference > kHalfCircleSteps ? kFullCircleSteps - difference : difference;
}

// Percentage correcting edge density for ridges that run diagonally over the
// pixel grid; 100 for directions without a value.
int DensityDirectionFactor(int direction);

}  // namespace kvr::engine
