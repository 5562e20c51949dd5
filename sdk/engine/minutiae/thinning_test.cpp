#include "sdk/engine/minutiae/thinning.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/engine/minutiae/skeleton_tracing.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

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

// The vectorised rows must delete exactly what the pixel-by-pixel rows do,
// iteration after iteration (rows left alone after a sub-pass without
// deletions included), on rows as short as one block of 32 interior pixels
// and with tails of every kind.
TEST(ThinRidges, EveryLaneWidthThinsAlike) {
  for (int width : {5, 20, 34, 35, 50, 66, 101}) {
    GreyImage image(width, 23, kValley);
    // Slanted bands three to six pixels wide with speckles, so that several
    // iterations run and rows settle at different times.
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < width; ++x) {
        const int band = (x + y / 2) % 11;
        const bool speckle = (x * 37 + y * 91) % 23 == 0;
        if ((band < 3 + (y % 4)) != speckle) image.at(x, y) = kRidge;
      }
    std::vector<GreyImage> results;
    for (Lanes lanes : {Lanes::kSse2, Lanes::kAvx2, Lanes::kAvx512}) {
      LaneCeiling() = lanes;
      GreyImage thinned = image;
      ThinRidges(thinned, 6);
      results.push_back(thinned);
    }
    LaneCeiling() = Lanes::kAvx512;
    EXPECT_NE(results[0].pixels, image.pixels) << width;
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].pixels, results[0].pixels) << width << " " << i;
  }
}

}  // namespace
}  // namespace kvr::engine
