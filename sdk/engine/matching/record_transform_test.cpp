/*
 * Tests for the trig tables, rounding division, turning of points, directions and field,
 * whole-block rounding of field shifts, and field similarity scores.
 */
#include "sdk/engine/matching/record_transform.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvr::engine {
namespace {

TEST(RecordTransform, TrigTablesAndRounding) {
  EXPECT_EQ(10000, CosineTimes10000(0));
  // 30 steps are 45 degrees, and 10000 x 0.70711 rounds to 7071.
  EXPECT_EQ(7071, CosineTimes10000(30));
  EXPECT_EQ(10000, SineTimes10000(60));
  EXPECT_EQ(-10000, SineTimes10000(180));
  EXPECT_EQ(0, CosineTimes10000(60));
  // Each row holds numerator, denominator and expected quotient; halves round away from zero on
  // both sides.
  const int64_t cases[][3] = {{15, 10, 2}, {14, 10, 1}, {-15, 10, -2}, {-14, 10, -1}, {0, 10, 0}};
  for (const auto& c : cases) EXPECT_EQ(c[2], DivideRoundingHalfAway(c[0], c[1])) << c[0];
}

TEST(RecordTransform, TurningMovesPointsAndDirectionsClockwiseOnScreen) {
  auto record = std::make_unique<FeatureRecord>();
  record->minutiaCount = 2;
  record->minutiae[0] = {110, 100, kRidgeEnding, 0};
  // (100, 90) lies 10 above the centre. A quarter turn carries (0, -10) to (10, 0), giving (110,
  // 100), and direction 230 + 60 = 290 wraps to 50.
  record->minutiae[1] = {100, 90, kRidgeEnding, 230};
  record->singularPointCount = 1;
  record->singularPoints[0] = {120, 100, 1, 10};
  TurnRecord(*record, 60, 100, 100, false);  // a quarter turn: +x goes to +y
  EXPECT_EQ(100, record->minutiae[0].x);
  EXPECT_EQ(110, record->minutiae[0].y);
  EXPECT_EQ(60, record->minutiae[0].direction);
  EXPECT_EQ(110, record->minutiae[1].x);
  EXPECT_EQ(100, record->minutiae[1].y);
  EXPECT_EQ(50, record->minutiae[1].direction);  // wraps past 239
  EXPECT_EQ(100, record->singularPoints[0].x);
  EXPECT_EQ(120, record->singularPoints[0].y);
  EXPECT_EQ(70, record->singularPoints[0].direction);
}

TEST(RecordTransform, TurningTheFieldMovesBlocksAndTheirDirections) {
  auto record = std::make_unique<FeatureRecord>();
  record->field.width = 4;
  record->field.height = 2;
  record->field.at(3, 1) = 10;                     // block centre (56, 24)
  record->field.at(0, 1) = kCellWithoutDirection;  // block centre (8, 24)
  TurnRecord(*record, 60, 32, 32, true);
  EXPECT_EQ(4, record->field.width);  // square
  EXPECT_EQ(4, record->field.height);
  EXPECT_EQ(70, record->field.at(2, 3));                     // (56, 24) turned a quarter about (32, 32) is (40, 56)
  EXPECT_EQ(kCellWithoutDirection, record->field.at(2, 0));  // (8, 24) goes to (40, 8)
  // Block (0, 0) has centre (8, 8) and turned back comes from (8, 56), which is row 3 of a 2-row
  // field, so it has no source.
  EXPECT_EQ(kNoValue, record->field.at(0, 0));
}

TEST(RecordTransform, ShiftMovesTheFieldByTheNearestWholeBlock) {
  struct Case {
    int shift;
    int blocks;
  };
  // Each case is a pixel shift and the whole blocks expected. Half a block is 8 pixels here, so 7
  // moves nothing and 8 moves one block; -23 is one block with -7 left over, so it stays -1.
  for (const Case& c : {Case{7, 0}, Case{8, 1}, Case{24, 2}, Case{-7, 0}, Case{-8, -1}, Case{-23, -1}}) {
    auto record = std::make_unique<FeatureRecord>();
    record->field.width = 8;
    record->field.height = 1;
    record->field.at(3, 0) = 40;
    ShiftRecord(*record, c.shift, 0);
    EXPECT_EQ(40, record->field.at(3 + c.blocks, 0)) << "shift " << c.shift;
    EXPECT_EQ(8, record->field.width);
  }
}

TEST(RecordTransform, FieldSimilarity) {
  OrientationField a, b;
  EXPECT_EQ(1, OrientationFieldSimilarity(a, b).numerator);  // empty: no evidence either way
  a.width = b.width = 2;
  a.height = b.height = 1;
  FieldSimilarity none = OrientationFieldSimilarity(a, b);
  EXPECT_EQ(0, none.numerator);  // no block with values in both
  a.at(0, 0) = 10;
  b.at(0, 0) = 13;  // below 5 counts as equal
  a.at(1, 0) = 0;
  b.at(1, 0) = 110;  // folded difference 10
  FieldSimilarity some = OrientationFieldSimilarity(a, b);
  // Block 0 gives 60, because 10 against 13 differs by 3, which counts as 0. Block 1 gives 50 for
  // the folded difference 10. Two compared blocks make the denominator 120.
  EXPECT_EQ(60 + 50, some.numerator);
  EXPECT_EQ(120, some.denominator);
}

}  // namespace
}  // namespace kvr::engine
