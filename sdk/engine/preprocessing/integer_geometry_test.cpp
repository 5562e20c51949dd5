/*
 * Table-driven tests of the integer geometry helpers: point-to-point directions on a 240-step
 * circle, odd distances capped at 255, floor and rounded square roots, folded angle differences
 * and a direction factor.
 */
#include "sdk/engine/preprocessing/integer_geometry.h"

#include <gtest/gtest.h>

namespace kvr::engine {
namespace {

// Directions count 30 steps per eighth of a turn from +x, so +y is 60. Coincident points give 180,
// the same as straight down.
TEST(DirectionBetween, CompassPointsAndCoincidentPoints) {
  struct Case {
    int bx, by, expected;
  } cases[] = {{10, 0, 0},     {0, 10, 60},   {-10, 0, 120},   {0, -10, 180}, {10, 10, 30},  {0, 0, 180},
               {10, -10, 210}, {-10, 10, 90}, {-10, -10, 150}, {400, 1, 0},   {1, -400, 180}};
  for (const Case& c : cases) EXPECT_EQ(DirectionBetween(0, 0, c.bx, c.by), c.expected) << c.bx << "," << c.by;
}

// For example, (5, 5) gives root 7.07, floored to 7, already odd. (4, 0) gives 4, raised to 5.
// (300, 0) is capped at 255.
TEST(OddDistance, RootRoundedDownThenMadeOdd) {
  struct Case {
    int dx, dy, expected;
  } cases[] = {{3, 4, 5}, {2, 0, 3}, {0, 0, 1}, {300, 0, 255}, {4, 0, 5}, {5, 5, 7}, {181, 181, 255}, {-6, 0, 7}};
  for (const Case& c : cases) EXPECT_EQ(OddDistance(0, 0, c.dx, c.dy), c.expected) << c.dx << "," << c.dy;
  // The three components give root 4 + 9 + 36 = 49, which is 7.
  EXPECT_EQ(OddDistance3(2, 3, 6), 7);
}

TEST(SquareRoots, FloorAndNearest) {
  EXPECT_EQ(IntegerSquareRoot(65535), 255u);
  EXPECT_EQ(IntegerSquareRoot(65536), 256u);
  EXPECT_EQ(IntegerSquareRoot(24), 4u);
  EXPECT_EQ(RoundedSquareRoot(20), 4u);  // 4.47
  EXPECT_EQ(RoundedSquareRoot(21), 5u);  // 4.58
  EXPECT_EQ(RoundedSquareRoot(65535), 256u);
}

TEST(FoldedDifferences, WrapAroundTheCircle) {
  // Gaps above half of the circle fold back. 110 on a 120-step half circle becomes 10, and 220 of
  // 240 becomes 20.
  EXPECT_EQ(FoldedHalfCircleDifference(5, 115), 10);
  EXPECT_EQ(FoldedHalfCircleDifference(0, 60), 60);
  EXPECT_EQ(FoldedFullCircleDifference(10, 230), 20);
  EXPECT_EQ(FoldedFullCircleDifference(0, 120), 120);
}

TEST(DensityDirectionFactor, SymmetricAboutTheDiagonalWithPeriodSixty) {
  EXPECT_EQ(DensityDirectionFactor(0), 100);
  EXPECT_EQ(DensityDirectionFactor(30), 78);
  EXPECT_EQ(DensityDirectionFactor(11), 93);
  // 11, 49 and 71 agree: 49 mirrors 11 about 30, and 71 is 11 plus the period of 60.
  EXPECT_EQ(DensityDirectionFactor(49), 93);
  EXPECT_EQ(DensityDirectionFactor(71), 93);
  EXPECT_EQ(DensityDirectionFactor(127), 100);
}

}  // namespace
}  // namespace kvr::engine
