#include "sdk/engine/preprocessing/four_direction_estimates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/pixel_orientation.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

constexpr Lanes kEveryLanes[] = {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2};

// The rule for one pixel's window sums (diagonals weighted by 71 / 100),
// unreliability 255 where the strongest energy does not pass the floor.
FourDirectionEstimate Expected(int64_t horizontal, int64_t falling, int64_t vertical, int64_t rising,
                               int64_t strengthFloor) {
  FourDirectionEstimate estimate =
      EstimateFromFourDirections(horizontal, 71 * falling / 100, vertical, 71 * rising / 100);
  if (estimate.strongest <= strengthFloor) estimate.unreliability = 255;
  return estimate;
}

// Restores the widest lanes however a test ends.
struct LaneCeilingGuard {
  ~LaneCeilingGuard() { LaneCeiling() = Lanes::kAvx512; }
};

// Rows of 32-bit energy sums give each pixel's estimate: tiny sums (ties
// between pairs, flat windows), a smoothing window's range, and sums up to
// the 32-bit limit of the diagonal weighting, across several row stretches.
TEST(EstimatesFromEnergyRow, MatchesTheRuleOnSumsOfEveryRange) {
  LaneCeilingGuard guard;
  constexpr int kWidth = 533;
  struct Case {
    int64_t largestSum;
    int64_t strengthFloor;
  };
  for (Lanes lanes : kEveryLanes)
    for (const Case& c : {Case{3, 0}, Case{40, 20}, Case{625 * 510, 2 * 625 * 70}, Case{INT32_MAX / 71, 0},
                          Case{625 * 510, int64_t{1} << 40}}) {
      LaneCeiling() = lanes;
      uint64_t state = 777;
      auto next = [&state](int64_t bound) {  // in [0, bound]
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int32_t>((state >> 11) % static_cast<uint64_t>(bound + 1));
      };
      std::vector<int32_t> sums(kEnergyChannels * kWidth);
      for (int32_t& sum : sums) sum = next(c.largestSum);
      for (int x = 0; x < kWidth; x += 9)  // equal energies: no direction
        for (int channel = 1; channel < kEnergyChannels; ++channel) sums[channel * kWidth + x] = sums[x];
      std::vector<uint8_t> direction(kWidth), unreliability(kWidth);
      EstimatesFromEnergyRow(sums.data(), kWidth, c.strengthFloor, direction.data(), unreliability.data());
      for (int x = 0; x < kWidth; ++x) {
        const FourDirectionEstimate expected =
            Expected(sums[x], sums[kWidth + x], sums[2 * kWidth + x], sums[3 * kWidth + x], c.strengthFloor);
        ASSERT_EQ(direction[x], expected.direction) << static_cast<int>(lanes) << " " << c.largestSum << " at " << x;
        ASSERT_EQ(unreliability[x], expected.unreliability)
            << static_cast<int>(lanes) << " " << c.largestSum << " at " << x;
      }
    }
}

// Every combination of a few sums per channel: ties between pairs and axes,
// flat windows, quotients far beyond 255, up to the largest sums the vector
// lanes take (2^21).
TEST(EstimatesFromEnergyRow, MatchesTheRuleOnEveryCombinationOfEdgeSums) {
  LaneCeilingGuard guard;
  const int32_t values[] = {0, 1, 2, 3, 100, 141, 142, 99'999, (1 << 21) - 1, 1 << 21};
  constexpr int kCount = sizeof values / sizeof values[0];
  constexpr int kWidth = kCount * kCount * kCount * kCount;
  std::vector<int32_t> sums(kEnergyChannels * kWidth);
  for (int x = 0; x < kWidth; ++x)
    for (int channel = 0, rest = x; channel < kEnergyChannels; ++channel, rest /= kCount)
      sums[channel * kWidth + x] = values[rest % kCount];
  for (Lanes lanes : kEveryLanes)
    for (int64_t strengthFloor : {int64_t{-5}, int64_t{141}, int64_t{1} << 21}) {
      LaneCeiling() = lanes;
      std::vector<uint8_t> direction(kWidth), unreliability(kWidth);
      EstimatesFromEnergyRow(sums.data(), kWidth, strengthFloor, direction.data(), unreliability.data());
      for (int x = 0; x < kWidth; ++x) {
        const FourDirectionEstimate expected =
            Expected(sums[x], sums[kWidth + x], sums[2 * kWidth + x], sums[3 * kWidth + x], strengthFloor);
        ASSERT_EQ(direction[x], expected.direction) << static_cast<int>(lanes) << " at " << x;
        ASSERT_EQ(unreliability[x], expected.unreliability) << static_cast<int>(lanes) << " at " << x;
      }
    }
}

// Each pixel's estimate is the rule on the energy sums of its clipped window,
// for windows whose row sums fit 16 bits (up to radius 63), wider windows of
// 32-bit sums and those that need 64 bits, with the strongest energies a grey
// image can have (0 | 255 stripes; all of a row for the widest 16-bit row
// sums), on images narrower and shorter than the window.
TEST(PixelOrientationFromFourDirections, MatchesTheRuleOnEachClippedWindow) {
  LaneCeilingGuard guard;
  struct Case {
    int width, height, radius;
    int64_t strengthFloor;
    bool stripesOnly = false;  // every horizontal energy 510, the others mixed
  };
  for (Lanes lanes : kEveryLanes)
    for (const Case& c : {Case{37, 29, 0, 0}, Case{37, 29, 1, 600}, Case{37, 29, 4, 0}, Case{37, 29, 12, 2 * 625 * 70},
                          Case{37, 29, 63, 0}, Case{37, 29, 64, 0}, Case{37, 29, 130, 0}, Case{2, 5, 3, 0},
                          Case{9, 3, 2, 0}, Case{140, 5, 63, 0, true}, Case{140, 5, 64, 0, true}}) {
      LaneCeiling() = lanes;
      GreyImage image(c.width, c.height);
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
          image.at(x, y) = static_cast<uint8_t>(c.stripesOnly ? ((x % 2 == 0) != (y % 3 == 0) ? 0 : 255)
                                                : x < 9       ? ((x + y) % 3 == 0 ? 0 : 255)
                                                              : (x * 37 + y * y * 11) % 256);
      std::vector<int64_t> energies(static_cast<size_t>(kEnergyChannels) * image.width * image.height);
      for (int y = 0; y < image.height; ++y)
        DirectionalEnergiesOfRow(image, y, &energies[static_cast<size_t>(y) * kEnergyChannels * image.width]);
      PixelOrientation field = PixelOrientationFromFourDirections(image, c.radius, c.strengthFloor);
      for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
          int64_t sums[kEnergyChannels] = {};
          for (int ny = std::max(y - c.radius, 0); ny <= std::min(y + c.radius, image.height - 1); ++ny)
            for (int nx = std::max(x - c.radius, 0); nx <= std::min(x + c.radius, image.width - 1); ++nx)
              for (int channel = 0; channel < kEnergyChannels; ++channel)
                sums[channel] += energies[(static_cast<size_t>(ny) * kEnergyChannels + channel) * image.width + nx];
          const FourDirectionEstimate expected = Expected(sums[0], sums[1], sums[2], sums[3], c.strengthFloor);
          const size_t index = static_cast<size_t>(y) * image.width + x;
          ASSERT_EQ(field.direction[index], expected.direction)
              << static_cast<int>(lanes) << " r" << c.radius << " " << x << "," << y;
          ASSERT_EQ(field.strength[index], expected.unreliability)
              << static_cast<int>(lanes) << " r" << c.radius << " " << x << "," << y;
        }
    }
}

TEST(EstimateFromFourDirections, FlatEnergiesHaveNoDirection) {
  FourDirectionEstimate estimate = EstimateFromFourDirections(50, 50, 50, 50);
  EXPECT_EQ(estimate.direction, kNoDirection);
  EXPECT_EQ(estimate.unreliability, 255);
}

}  // namespace
}  // namespace kvr::engine
