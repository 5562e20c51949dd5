#include "sdk/engine/minutiae/thinning.h"

#include <gtest/gtest.h>

#include "sdk/engine/minutiae/skeleton_tracing.h"

namespace kvr::engine {
namespace {

TEST(ThinRidges, ThreePixelBarBecomesAConnectedOnePixelLine) {
  GreyImage image(50, 20, kValley);
  for (int y = 9; y <= 11; ++y)
    for (int x = 10; x < 40; ++x) image.at(x, y) = kRidge;
  ThinRidges(image, 6);
  int length = 0;
  for (int x = 0; x < 50; ++x) {
    int inColumn = 0;
    for (int y = 0; y < 20; ++y) inColumn += image.at(x, y) == kRidge;
    ASSERT_LE(inColumn, 1) << "column " << x;
    length += inColumn;
  }
  EXPECT_GE(length, 16);
  // One line: exactly two ends and nothing else but line pixels.
  int ends = 0;
  for (int y = 1; y < 19; ++y)
    for (int x = 1; x < 49; ++x) {
      if (image.at(x, y) != kRidge) continue;
      int crossing = CrossingNumber(image, x, y);
      ASSERT_TRUE(crossing == 1 || crossing == 2) << x << "," << y;
      ends += crossing == 1;
    }
  EXPECT_EQ(ends, 2);
}

TEST(ThinRidges, OnePixelLinesAndBordersStayUntouched) {
  GreyImage image(30, 30, kValley);
  for (int x = 5; x < 25; ++x) image.at(x, 15) = kRidge;
  for (int x = 0; x < 30; ++x) image.at(x, 0) = kRidge;  // the border row is never examined
  GreyImage before = image;
  ThinRidges(image, 6);
  EXPECT_EQ(image.pixels, before.pixels);
}

}  // namespace
}  // namespace kvr::engine
