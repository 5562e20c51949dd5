/*
 * Checks that crops are rounded out to whole blocks, grow to the minimum side, are cut at the
 * image edge and cover a blank image whole. Also checks that copying a region out and placing it
 * back restores exactly its pixels.
 */
#include "sdk/engine/preprocessing/finger_crop.h"

#include <gtest/gtest.h>

namespace kvr::engine {
namespace {

// Bounds are inclusive.
GreyImage WhiteWithDarkRectangle(int width, int height, int x0, int y0, int x1, int y1) {
  GreyImage image(width, height, 255);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) image.at(x, y) = 0;
  return image;
}

TEST(FindFingerRegion, AlignsToBlocksKeepsTheMinimumSideAndStaysInside) {
  EngineContext settings;
  struct Case {
    int x0, y0, x1, y1;
    CropRegion expected;
  } cases[] = {
      {40, 50, 119, 149, {32, 48, 96, 112}},    // rounded out to whole blocks
      {0, 0, 199, 179, {0, 0, 200, 180}},       // finger fills the image
      {195, 100, 197, 102, {176, 96, 24, 16}},  // tiny mark near the edge: minimum side, cut at the edge
  };
  for (const Case& c : cases) {
    CropRegion region = FindFingerRegion(WhiteWithDarkRectangle(200, 180, c.x0, c.y0, c.x1, c.y1), settings);
    EXPECT_EQ(region.x, c.expected.x) << c.x0;
    EXPECT_EQ(region.y, c.expected.y) << c.x0;
    EXPECT_EQ(region.width, c.expected.width) << c.x0;
    EXPECT_EQ(region.height, c.expected.height) << c.x0;
  }
  // No line reaches the threshold, so the whole image is kept.
  CropRegion blank = FindFingerRegion(GreyImage(50, 40, 255), settings);
  EXPECT_TRUE(blank.CoversWhole(GreyImage(50, 40)));
}

TEST(CropRegion, CopyAndPlaceBackRoundTrip) {
  GreyImage image(40, 30);
  // Values stay below 200 and so never equal the fill of 255. Any pixel placed outside the region
  // would therefore show.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i % 200);
  CropRegion region{16, 8, 20, 12};
  GreyImage part = CopyRegion(image, region);
  GreyImage full = PlaceRegion(part, region, 40, 30, 255);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      bool inside = x >= 16 && x < 36 && y >= 8 && y < 20;
      ASSERT_EQ(full.at(x, y), inside ? image.at(x, y) : 255) << x << "," << y;
    }
}

}  // namespace
}  // namespace kvr::engine
