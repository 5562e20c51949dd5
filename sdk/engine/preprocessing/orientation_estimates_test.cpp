#include "sdk/engine/preprocessing/orientation_estimates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sdk/engine/preprocessing/block_orientation.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/pixel_orientation.h"
#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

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

// The row-ring path (small windows, 32-bit sums) and the wide path must both
// give what the tensor rules give on each pixel's clipped window, including
// the strongest gradients a grey image can have (0 | 255 edges), on images
// narrower or lower than the window and wider than a few vectors.
TEST(PixelOrientationFromGradients, MatchesTheRulesOnEachClippedWindow) {
  for (const auto& size : {std::array<int, 2>{37, 29}, {6, 9}, {71, 4}}) {
    GreyImage image(size[0], size[1]);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        image.at(x, y) = static_cast<uint8_t>(x < 9 ? (y % 7 < 3 ? 0 : 255) : (x * 37 + y * y * 11) % 256);
    std::vector<int64_t> products(kGradientChannels * image.width * image.height);
    for (int y = 0; y < image.height; ++y)
      GradientProductsOfRow(image, y, &products[static_cast<size_t>(y) * kGradientChannels * image.width]);
    const char* const laneNames[] = {"SSE2", "AVX2", "AVX-512"};
    for (int radius : {0, 3, 14, 15, 40}) {  // 14: the largest window of 32-bit sums
      const int64_t normaliser = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
      std::vector<uint8_t> direction(image.pixels.size()), coherence(image.pixels.size());
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          TensorSums sums;
          for (int ny = std::max(y - radius, 0); ny <= std::min(y + radius, image.height - 1); ++ny)
            for (int nx = std::max(x - radius, 0); nx <= std::min(x + radius, image.width - 1); ++nx) {
              const int64_t* row = &products[static_cast<size_t>(ny) * kGradientChannels * image.width];
              sums.xx += row[nx];
              sums.yy += row[image.width + nx];
              sums.xy += row[2 * image.width + nx];
            }
          const size_t index = static_cast<size_t>(y) * image.width + x;
          direction[index] = static_cast<uint8_t>(RidgeDirectionFromTensor(sums, normaliser));
          coherence[index] = static_cast<uint8_t>(PixelCoherence(sums, normaliser, 20));
        }
      for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2}) {
        LaneCeiling() = lanes;
        PixelOrientation field = PixelOrientationFromGradients(image, radius, 20);
        EXPECT_EQ(field.direction, direction)
            << laneNames[static_cast<int>(lanes)] << " " << image.width << "x" << image.height << " radius " << radius;
        EXPECT_EQ(field.strength, coherence)
            << laneNames[static_cast<int>(lanes)] << " " << image.width << "x" << image.height << " radius " << radius;
        EXPECT_EQ(PixelDirectionsFromGradients(image, radius), direction)
            << laneNames[static_cast<int>(lanes)] << " " << image.width << "x" << image.height << " radius " << radius;
      }
    }
  }
  LaneCeiling() = Lanes::kAvx512;
}

// Rows of 32-bit sums, over the gradients' whole range and beyond it (the
// row rules take any sum with room for the rounding), give what the tensor
// rules give on each pixel. The rows span several stretches of the row loop.
TEST(DirectionsFromTensorRow, MatchesTheRulesOnSumsOfEveryRange) {
  uint64_t state = 12345;
  auto next = [&state](int64_t bound) {  // uniform-ish in [-bound, bound]
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int64_t>((state >> 11) % static_cast<uint64_t>(2 * bound + 1)) - bound;
  };
  const char* const laneNames[] = {"SSE2", "AVX2", "AVX-512"};
  constexpr int kWidth = 611;
  constexpr int64_t kLargestProduct = 1530 * 1530;
  struct Case {
    int64_t normaliser;
    int64_t largestMean;  // of the sums' magnitudes over the normaliser
  };
  for (const Case& c : {Case{841, kLargestProduct}, Case{9, kLargestProduct}, Case{81, 40},
                        Case{1, (int64_t{1} << 31) - 1}, Case{25, 80'000'000}}) {
    std::vector<int32_t> xx(kWidth), yy(kWidth), xy(kWidth);
    const int64_t limit = (int64_t{1} << 31) - 1 - c.normaliser / 2;
    for (int x = 0; x < kWidth; ++x) {
      const int64_t bound = std::min(limit, c.largestMean * c.normaliser);
      xx[x] = static_cast<int32_t>(std::llabs(next(bound)));
      // Ties and flat windows: the rules' special cases.
      yy[x] = x % 7 == 0 ? xx[x] : static_cast<int32_t>(std::llabs(next(bound)));
      xy[x] = x % 11 == 0 ? 0 : static_cast<int32_t>(x % 5 == 0 ? -xx[x] : next(bound));
      if (x % 13 == 0) xx[x] = yy[x] = xy[x] = 0;
    }
    for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2}) {
      LaneCeiling() = lanes;
      std::vector<uint8_t> direction(kWidth), coherence(kWidth), directionOnly(kWidth);
      DirectionsFromTensorRow(xx.data(), yy.data(), xy.data(), kWidth, c.normaliser, 20, direction.data(),
                              coherence.data());
      DirectionsFromTensorRow(xx.data(), yy.data(), xy.data(), kWidth, c.normaliser, 20, directionOnly.data(), nullptr);
      EXPECT_EQ(directionOnly, direction);
      for (int x = 0; x < kWidth; ++x) {
        const TensorSums sums{xx[x], yy[x], xy[x]};
        ASSERT_EQ(direction[x], RidgeDirectionFromTensor(sums, c.normaliser))
            << laneNames[static_cast<int>(lanes)] << " " << c.normaliser << " at " << x;
        ASSERT_EQ(coherence[x], PixelCoherence(sums, c.normaliser, 20))
            << laneNames[static_cast<int>(lanes)] << " " << c.normaliser << " at " << x;
      }
    }
  }
  LaneCeiling() = Lanes::kAvx512;
}

// Gradient means (a normaliser of 1 keeps the sums as they are) where the
// row rules' quotients sit on an integer or just below one: the scaled
// direction ratio, the coherence's n and its quotient, and the rounded root.
TEST(DirectionsFromTensorRow, MatchesTheRulesWhereQuotientsMeetIntegers) {
  constexpr int64_t kLargestMean = 1530 * 1530;
  std::vector<int32_t> xx, yy, xy;
  auto add = [&](int64_t sumXx, int64_t sumYy, int64_t sumXy) {
    if (sumXx < 0 || sumYy < 0 || sumXx > kLargestMean || sumYy > kLargestMean || std::llabs(sumXy) > kLargestMean)
      return;
    xx.push_back(static_cast<int32_t>(sumXx));
    yy.push_back(static_cast<int32_t>(sumYy));
    xy.push_back(static_cast<int32_t>(sumXy));
  };
  // Largest 98m and smaller m(2k - 1) make (49 smaller + largest / 2) /
  // largest exactly k; one less falls just below it. Each magnitude takes
  // each role, in each quadrant.
  for (int64_t m : {1, 2, 7, 100, 4801, 23886, 47773})
    for (int64_t sign : {1, -1}) {
      const int64_t largest = 98 * m;
      add(largest, 0, sign * largest / 2);  // u = w
      for (int64_t k = 0; k < 50; ++k)
        for (int64_t below : {0, 1}) {
          const int64_t smaller = std::max<int64_t>(0, m * (2 * k - 1) - below);
          add(kLargestMean, kLargestMean - smaller, sign * largest / 2);
          add(kLargestMean - smaller, kLargestMean, sign * largest / 2);
          if (smaller % 2 == 0) {
            add(largest, 0, sign * smaller / 2);
            add(0, largest, sign * smaller / 2);
          }
        }
    }
  // Coherence: x + y = 255j or one less puts n = (x + y)^2 / 65025 on j^2 or
  // just below it; the spread (x - y)^2 + z^2 sweeps past the quotients'
  // integers and the roots' rounding steps (64771 is the first root of 255).
  // Each mean is 144 times its part, at times plus what the 144th drops.
  for (int64_t sum : {255, 256, 509, 510, 2549, 2550, 32512}) {
    const bool dense = sum < 600;
    for (int64_t difference = -sum; difference <= sum; difference += dense ? 2 : 2 * (sum / 300) + 2)
      for (int64_t z = 0; z <= (dense ? 400 : 520); z += dense ? 1 : 13) {
        const int64_t x = (sum + difference) / 2, y = sum - x, extra = z % 3 == 0 ? 143 : 0;
        add(144 * x + extra, 144 * y + (143 - extra), (z % 2 == 0 ? 1 : -1) * (144 * z + extra));
      }
  }
  const int width = static_cast<int>(xx.size());
  std::vector<uint8_t> expectedDirection(width), expectedCoherence(width);
  for (int x = 0; x < width; ++x) {
    const TensorSums sums{xx[x], yy[x], xy[x]};
    expectedDirection[x] = static_cast<uint8_t>(RidgeDirectionFromTensor(sums, 1));
    expectedCoherence[x] = static_cast<uint8_t>(PixelCoherence(sums, 1, 20));
  }
  const char* const laneNames[] = {"SSE2", "AVX2", "AVX-512"};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2}) {
    LaneCeiling() = lanes;
    std::vector<uint8_t> direction(width), coherence(width);
    DirectionsFromTensorRow(xx.data(), yy.data(), xy.data(), width, 1, 20, direction.data(), coherence.data());
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(direction[x], expectedDirection[x])
          << laneNames[static_cast<int>(lanes)] << " " << xx[x] << " " << yy[x] << " " << xy[x];
      ASSERT_EQ(coherence[x], expectedCoherence[x])
          << laneNames[static_cast<int>(lanes)] << " " << xx[x] << " " << yy[x] << " " << xy[x];
    }
  }
  LaneCeiling() = Lanes::kAvx512;
}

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

}  // namespace
}  // namespace kvr::engine
