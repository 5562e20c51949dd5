#include "sdk/engine/preprocessing/orientation_estimates.h"

#include <gtest/gtest.h>

#include "sdk/engine/preprocessing/block_orientation.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/pixel_orientation.h"
#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"

namespace kvr::engine {
namespace {

using testing::StraightRidges;

class StraightRidgeDirections : public ::testing::TestWithParam<int> {};

TEST_P(StraightRidgeDirections, BlockFieldReadsTheRidgeDirectionWithHighCoherence) {
  const int direction = GetParam();
  EngineContext settings;
  BlockField field = ComputeBlockFieldFromGradients(StraightRidges(128, 128, direction), settings);
  ASSERT_EQ(field.width, 8);
  for (int by = 1; by + 1 < field.height; ++by)
    for (int bx = 1; bx + 1 < field.width; ++bx) {
      EXPECT_LE(FoldedHalfCircleDifference(field.at(bx, by), direction), 1) << bx << "," << by;
      EXPECT_GT(field.quality[by * field.width + bx], 240);
    }
}

TEST_P(StraightRidgeDirections, PixelGradientAndFourDirectionEstimatesAgree) {
  const int direction = GetParam();
  GreyImage image = StraightRidges(80, 80, direction);
  PixelOrientation gradient = PixelOrientationFromGradients(image, 12, 70);
  PixelOrientation fourWay = PixelOrientationFromFourDirections(image, 12, 0);
  for (int y = 14; y < 66; y += 7)
    for (int x = 14; x < 66; x += 7) {
      size_t index = static_cast<size_t>(y) * image.width + x;
      EXPECT_LE(FoldedHalfCircleDifference(gradient.direction[index], direction), 1) << x << "," << y;
      EXPECT_GT(gradient.strength[index], 240);
      EXPECT_LE(FoldedHalfCircleDifference(fourWay.direction[index], direction), 2) << x << "," << y;
      EXPECT_LT(fourWay.strength[index], 40);
    }
}

INSTANTIATE_TEST_SUITE_P(HorizontalVerticalDiagonal, StraightRidgeDirections, ::testing::Values(0, 60, 30, 90, 15));

TEST(RidgeDirectionFromTensor, FlatWindowHasNoDirectionAndNoCoherence) {
  TensorSums flat{0, 0, 0};
  EXPECT_EQ(RidgeDirectionFromTensor(flat, 625), kNoDirection);
  EXPECT_EQ(PixelCoherence(flat, 625, 70), 0);
  EXPECT_EQ(BlockCoherence(flat, 70), 0);
}

TEST(BlockCoherence, WeakGradientsBelowTheStrengthThresholdGiveZero) {
  // X + Y = 69^2 < 70^2 after scaling by 82944.
  TensorSums weak{69LL * 69 * 82944, 0, 0};
  EXPECT_EQ(BlockCoherence(weak, 70), 0);
  TensorSums strong{72LL * 72 * 82944, 0, 0};
  EXPECT_EQ(BlockCoherence(strong, 70), 255);
}

TEST(EstimateFromFourDirections, FlatEnergiesHaveNoDirection) {
  FourDirectionEstimate estimate = EstimateFromFourDirections(50, 50, 50, 50);
  EXPECT_EQ(estimate.direction, kNoDirection);
  EXPECT_EQ(estimate.unreliability, 255);
}

}  // namespace
}  // namespace kvr::engine
