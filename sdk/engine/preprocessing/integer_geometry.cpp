/*
 * Builds the two arc-tangent lookup tables once, on first use, and derives point directions and
 * density factors from them. DirectionBetween scales the offset's magnitudes into the table, reads
 * a first-quadrant angle from the point table, then mirrors it into the offset's quadrant.
 */
#include "sdk/engine/preprocessing/integer_geometry.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

constexpr int kTableSide = kAngleTableSide;
constexpr double kPi = 3.14159265358979323846;

// table[num][den] = round(atan(num / den) in degrees / step); den = 0 gives the
// right angle.
AngleTable BuildAngleTable(double stepDegrees) {
  AngleTable table{};
  for (int num = 0; num < kTableSide; ++num) {
    for (int den = 0; den < kTableSide; ++den) {
      // A zero denominator gives the right angle even when the numerator is also zero.
      double degrees = den == 0 ? 90.0 : std::atan(static_cast<double>(num) / den) * 180.0 / kPi;
      table[num][den] = static_cast<uint8_t>(std::lround(degrees / stepDegrees));
    }
  }
  return table;
}

constexpr std::array<uint8_t, 31> kDensityFactors = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89,
                                                     88,  87,  86,  85, 84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78};

}  // namespace

const AngleTable& OrientationAngleTable() {
  static const AngleTable table = BuildAngleTable(2 * kDegreesPerStep);
  return table;
}

const AngleTable& PointAngleTable() {
  static const AngleTable table = BuildAngleTable(kDegreesPerStep);
  return table;
}

int DirectionBetween(int ax, int ay, int bx, int by) {
  int dx = bx - ax;
  int dy = by - ay;
  if (dx == 0 && dy == 0) return 180;
  int64_t magnitudeX = std::abs(dx);
  int64_t magnitudeY = std::abs(dy);
  ScaleIntoAngleTable(magnitudeX, magnitudeY);
  // A vertical offset gives 90 degrees, which is 60 steps of 1.5 degrees.
  int h = magnitudeX == 0 ? 60 : PointAngleTable()[magnitudeY][magnitudeX];
  if (dx > 0) return dy >= 0 ? h : (kFullCircleSteps - h) % kFullCircleSteps;
  // For dx = -3, dy = 3, h is 30 and the result is kHalfCircleSteps - 30.
  return dy > 0 ? kHalfCircleSteps - h : kHalfCircleSteps + h;
}

int DensityDirectionFactor(int direction) {
  if (direction < 0 || direction >= kHalfCircleSteps) return 100;
  // Phases mirror about 30 into the 31 factors, so direction 45 reads entry 15.
  int phase = direction % 60;
  return kDensityFactors[phase <= 30 ? phase : 60 - phase];
}

}  // namespace kvr::engine
