/*
 * Tests that every direction's kernel weighs exactly eleven whole pixels, that the axis directions
 * are plain pixel lines, and that the diagonal stays within one percent of a pixel of its
 * reference weights. They then check DirectionalMean on a dark line, both inside the image and at
 * its left edge.
 */
#include "sdk/engine/preprocessing/directional_kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <utility>

namespace kvr::engine {
namespace {

int TotalWeight(const DirectionalKernel& kernel) {
  int total = kernel.centreWeight;
  // Each tap is applied at +offset and -offset, so it counts twice toward the total.
  for (int t = 0; t < kernel.tapCount; ++t) total += 2 * kernel.taps[t].weight;
  return total;
}

// Keyed by offset, so the comparisons below do not depend on the order the taps were kept in.
std::map<std::pair<int, int>, int> TapsOf(const DirectionalKernel& kernel) {
  std::map<std::pair<int, int>, int> taps;
  for (int t = 0; t < kernel.tapCount; ++t)
    taps[{kernel.taps[t].rowOffset, kernel.taps[t].columnOffset}] = kernel.taps[t].weight;
  return taps;
}

TEST(DirectionalKernel, EveryDirectionWeighsElevenFullPixels) {
  for (int v = 0; v < 120; ++v) EXPECT_EQ(TotalWeight(KernelForDirection(v)), kKernelTotalWeight) << v;
}

TEST(DirectionalKernel, AxisDirectionsAreStraightPixelLines) {
  std::map<std::pair<int, int>, int> horizontal, vertical;
  for (int i = 1; i <= 5; ++i) {
    // Only the taps with negative offsets are stored; each is a full pixel of 10201 samples, and
    // with the centre this makes 11 × 10201.
    horizontal[{0, -i}] = 10201;
    vertical[{-i, 0}] = 10201;
  }
  EXPECT_EQ(KernelForDirection(0).centreWeight, 10201);
  EXPECT_EQ(TapsOf(KernelForDirection(0)), horizontal);
  EXPECT_EQ(KernelForDirection(60).centreWeight, 10201);
  EXPECT_EQ(TapsOf(KernelForDirection(60)), vertical);
}

// The coverage rule may differ from the reference weights of the diagonal by
// about one percent of a pixel.
TEST(DirectionalKernel, DiagonalFollowsCoverageWithinOnePercent) {
  const DirectionalKernel& kernel = KernelForDirection(30);
  const std::map<std::pair<int, int>, int> reference = {
      {{-1, -1}, 9343}, {{-2, -2}, 9343}, {{-3, -3}, 9242}, {{-4, -4}, 3106}, {{0, -1}, 2550},  {{-1, 0}, 2550},
      {{-1, -2}, 2550}, {{-2, -1}, 2550}, {{-2, -3}, 2550}, {{-3, -2}, 2550}, {{-3, -4}, 2550}, {{-4, -3}, 2550}};
  // 102 is about one percent of a full pixel's 10201.
  EXPECT_NEAR(kernel.centreWeight, 9343, 102);
  std::map<std::pair<int, int>, int> taps = TapsOf(kernel);
  for (const auto& [offset, weight] : reference)
    EXPECT_NEAR(taps[offset], weight, 102) << offset.first << "," << offset.second;
  for (const auto& [offset, weight] : taps) {
    if (!reference.count(offset)) {
      EXPECT_LT(weight, 102) << offset.first << "," << offset.second;
    }
  }
}

TEST(DirectionalMean, KeepsALineAlongItsDirectionAndClipsAtEdges) {
  GreyImage image(20, 20, 200);
  for (int x = 0; x < 20; ++x) image.at(x, 10) = 40;  // a dark horizontal line
  EXPECT_EQ(DirectionalMean(image, 10, 10, 0), 40);
  // At x = 0 the taps left of the image are dropped along with their weight from the divisor, so
  // the mean stays 40.
  EXPECT_EQ(DirectionalMean(image, 0, 10, 0), 40);  // taps off the image are left out
  // The vertical bar meets the line only at its centre: (10201 × 40 + 10 × 10201 × 200) / 112211
  // gives 185.
  EXPECT_GT(DirectionalMean(image, 10, 10, 60), 150);
  // No direction: the 3 x 3 mean, (3 x 40 + 6 x 200) / 9.
  EXPECT_EQ(DirectionalMean(image, 10, 10, kNoDirection), (3 * 40 + 6 * 200) / 9);
}

}  // namespace
}  // namespace kvr::engine
