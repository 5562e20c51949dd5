#include "sdk/engine/preprocessing/ridge_smoothing.h"

#include <gtest/gtest.h>

#include "sdk/engine/preprocessing/directional_kernel.h"

namespace kvr::engine {
namespace {

TEST(SmoothingPassCount, BasePlusRoundedExtraForUnreliablePixels) {
  struct Case {
    bool fourDirections;
    int extra, strength, expected;
  } cases[] = {
      {true, 0, 255, 4},   // no extra passes configured: always the base
      {true, 3, 20, 4},    // unreliability at the lower level: reliable
      {true, 3, 25, 6},    // 1.5 extra rounds to 2
      {true, 3, 200, 7},   // beyond the upper level: all extra passes
      {false, 3, 240, 4},  // coherence at the upper level: reliable
      {false, 3, 220, 6},  // 1.5 extra rounds to 2
      {false, 3, 10, 7},   // clamped to the lower level
  };
  for (const Case& c : cases) {
    EngineContext settings;
    settings.fourDirectionEstimate = c.fourDirections;
    settings.extraSmoothingPasses = c.extra;
    EXPECT_EQ(SmoothingPassCount(c.strength, settings), c.expected) << c.fourDirections << " " << c.strength;
  }
  EngineContext inverted;
  inverted.extraSmoothingPasses = 3;
  inverted.fourDirectionLowerLevel = 30;
  inverted.fourDirectionUpperLevel = 30;
  EXPECT_EQ(SmoothingPassCount(200, inverted), 4);
}

// With no extra passes every foreground pixel away from singular points is
// smoothed exactly the base number of times; the others are left alone.
TEST(SmoothWithPassCounts, OnlyForegroundAwayFromSingularPointsIsSmoothed) {
  GreyImage image(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) image.at(x, y) = static_cast<uint8_t>((x * 37 + y * 91) % 256);
  GreyImage directions(64, 64, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 16; ++x) directions.at(x, y) |= kBackgroundBit;
  SingularPoint core;
  core.x = 45;
  core.y = 40;
  EngineContext settings;
  GreyImage carrier(64, 64, 0xA8);  // density map bits above the pass bits survive
  GreyImage smoothed = SmoothWithPassCounts(image, {core}, settings, directions, carrier);

  GreyImage expected = image;
  for (int pass = 0; pass < settings.baseSmoothingPasses; ++pass) {
    GreyImage next = expected;
    for (int y = 0; y < 64; ++y)
      for (int x = 16; x < 64; ++x) {
        bool nearCore = (x - 45) * (x - 45) + (y - 40) * (y - 40) < 16 * 16;
        if (!nearCore) next.at(x, y) = DirectionalMean(expected, x, y, directions.at(x, y) & kDirectionBits);
      }
    expected = next;
  }
  EXPECT_EQ(smoothed.pixels, expected.pixels);
  for (uint8_t value : carrier.pixels) ASSERT_EQ(value, 0xA8);
  for (int y = 0; y < 64; ++y) ASSERT_TRUE(directions.at(3, y) & kBackgroundBit);
}

}  // namespace
}  // namespace kvr::engine
