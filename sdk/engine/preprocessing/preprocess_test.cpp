/*
 * Runs Preprocess end to end on synthetic images. A blank white image must give no foreground, no
 * directions, no singular points and only valleys under the default method, and quality 255 under
 * the second method. Straight ridges at three directions must give matching block and pixel
 * directions, high quality and clarity, and a binary image that follows the dark ridges. Each
 * group of optional settings must run on tiny and lopsided shapes with output sizes that match the
 * input.
 */
#include "sdk/engine/preprocessing/preprocess.h"

#include <gtest/gtest.h>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"

namespace kvr::engine {
namespace {

TEST(Preprocess, AllWhiteImageHasNoFingerAtAll) {
  EngineContext settings;
  PreprocessResult result = Preprocess(GreyImage(96, 80, 255), settings);
  EXPECT_EQ(result.quality, 0);
  EXPECT_EQ(result.clarity, 0);
  EXPECT_TRUE(result.singularPoints.empty());
  for (uint8_t direction : result.field.direction) EXPECT_EQ(direction, kBlockWithoutDirection);
  for (uint8_t pixel : result.directions.pixels) ASSERT_TRUE(pixel & kBackgroundBit);
  for (uint8_t pixel : result.binary.pixels) ASSERT_EQ(pixel, kValley);
}

// Under the four-direction estimate, the same white image yields quality 255 instead of 0, while
// clarity stays 0.
TEST(Preprocess, SecondMethodOnAllWhiteReportsWorstQuality) {
  EngineContext settings;
  settings.secondOrientationMethod = 1;
  PreprocessResult result = Preprocess(GreyImage(96, 80, 255), settings);
  EXPECT_EQ(result.quality, 255);
  EXPECT_EQ(result.clarity, 0);
}

class StraightRidgesPreprocessed : public ::testing::TestWithParam<int> {};

TEST_P(StraightRidgesPreprocessed, ForegroundEverywhereInsideWithCleanBinaryRidges) {
  const int direction = GetParam();
  EngineContext settings;
  GreyImage image = testing::StraightRidges(160, 160, direction);
  PreprocessResult result = Preprocess(image, settings);
  EXPECT_TRUE(result.singularPoints.empty());
  EXPECT_GT(result.quality, 200);
  EXPECT_GT(result.clarity, 100);
  // Border blocks are skipped; each inner block must be within 1 step of the drawn direction on
  // the folded half circle.
  for (int by = 1; by + 1 < result.field.height; ++by)
    for (int bx = 1; bx + 1 < result.field.width; ++bx)
      EXPECT_LE(FoldedHalfCircleDifference(result.field.at(bx, by), direction), 1);
  int disagreeing = 0, inside = 0;
  // The 20-pixel margin leaves out edge effects, so only the inner 120 x 120 pixels are checked.
  for (int y = 20; y < 140; ++y)
    for (int x = 20; x < 140; ++x) {
      uint8_t value = result.directions.at(x, y);
      ASSERT_FALSE(value & kBackgroundBit) << x << "," << y;
      EXPECT_LE(FoldedHalfCircleDifference(value & kDirectionBits, direction), 2);
      // The binary image follows the dark ridges of the input.
      ++inside;
      // Only clearly dark (below 100) or clearly bright (above 156) input pixels can disagree;
      // mid-grey ridge flanks are never counted, and fewer than 14400 / 50 = 288 disagreements are
      // allowed.
      disagreeing += (image.at(x, y) < 100 && result.binary.at(x, y) != kRidge) ||
                     (image.at(x, y) > 156 && result.binary.at(x, y) != kValley);
    }
  EXPECT_LT(disagreeing, inside / 50);
}

// Directions 0, 60 and 30 on the 0..119 scale.
INSTANTIATE_TEST_SUITE_P(HorizontalVerticalDiagonal, StraightRidgesPreprocessed, ::testing::Values(0, 60, 30));

TEST(Preprocess, EveryOptionalStageRunsOnSmallAndOddShapes) {
  struct Variant {
    const char* name;
    void (*apply)(EngineContext&);
  } variants[] = {
      {"defaults", [](EngineContext&) {}},
      {"margin fill and noise flattening",
       [](EngineContext& s) {
         s.brightMarginFill = 1;
         s.noiseFlattening = 1;
         s.extraInputMean = 1;
         s.extraNormalisedMean = 1;
       }},
      {"second method",
       [](EngineContext& s) {
         s.secondOrientationMethod = 1;
         s.ridgeSmoothingVariant = 1;
       }},
      {"plain binarisation, gradient passes",
       [](EngineContext& s) {
         s.adaptiveBinarisation = 0;
         // Plain binarisation sends the pass smoothing the blank carrier, and the gradient path
         // chooses passes from coherence.
         s.fourDirectionEstimate = 0;
         s.extraSmoothingPasses = 3;
       }},
      {"no ridge smoothing",
       [](EngineContext& s) {
         s.ridgeSmoothingIterations = 0;
         s.baseSmoothingPasses = 0;
       }},
  };
  // The shapes cover a single 16 x 16 block and 17-pixel sides that leave a remainder past one
  // block.
  const int shapes[][2] = {{16, 16}, {17, 301}, {301, 17}, {48, 64}};
  for (const Variant& variant : variants) {
    EngineContext settings;
    variant.apply(settings);
    for (const auto& shape : shapes) {
      GreyImage image = testing::StraightRidges(shape[0], shape[1], 20);
      // The left quarter is set to 250 so the margin fill has something to find.
      for (int x = 0; x < shape[0] / 4; ++x)
        for (int y = 0; y < shape[1]; ++y) image.at(x, y) = 250;  // a bright margin on the left
      PreprocessResult result = Preprocess(image, settings);
      EXPECT_EQ(result.binary.width, shape[0]) << variant.name;
      // The block field width rounds down: 17 gives 1 and 301 gives 18.
      EXPECT_EQ(result.field.width, shape[0] / 16) << variant.name;
      // The density map is present exactly when adaptive binarisation is on.
      EXPECT_EQ(result.density.pixels.empty(), settings.adaptiveBinarisation == 0) << variant.name;
    }
  }
}

}  // namespace
}  // namespace kvr::engine
