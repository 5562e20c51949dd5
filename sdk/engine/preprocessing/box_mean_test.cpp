#include "sdk/engine/preprocessing/box_mean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sdk/engine/preprocessing/exact_divider.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// Running sums must agree with the plain definition at every clipped edge,
// in every lane width, and the quotients stay exact right below a multiple
// of the window size (a white image with one pixel a step darker). The wide
// image gives the vector loops full blocks and tails.
TEST(BoxMean, MatchesBruteForceForSmallAndHugeRadii) {
  auto hashed = [](int width, int height) {
    GreyImage image(width, height);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>((i * 7919) % 251);
    return image;
  };
  GreyImage nearlyWhite(23, 17, 255);
  nearlyWhite.at(11, 8) = 254;
  GreyImage wideWhite(83, 21, 255);
  wideWhite.at(40, 10) = 254;
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2}) {
    LaneCeiling() = lanes;
    for (const GreyImage& image : {hashed(23, 17), nearlyWhite, hashed(83, 21), wideWhite, hashed(5, 4)})
      for (int radius : {0, 1, 2, 3, 4, 5, 6, 7, 12, 200}) {
        GreyImage mean = BoxMean(image, radius);
        for (int y = 0; y < image.height; ++y)
          for (int x = 0; x < image.width; ++x) {
            int sum = 0, count = 0;
            for (int ny = y - radius; ny <= y + radius; ++ny)
              for (int nx = x - radius; nx <= x + radius; ++nx)
                if (image.contains(nx, ny)) {
                  sum += image.at(nx, ny);
                  ++count;
                }
            ASSERT_EQ(mean.at(x, y), sum / count)
                << "lanes " << static_cast<int>(lanes) << " radius " << radius << " at " << x << "," << y;
          }
      }
  }
  LaneCeiling() = Lanes::kAvx512;
}

// Every numerator of every divisor the multiply-high is usable for; the
// window sizes of the small means (15 x 15 and its clipped rows) must be.
TEST(WordDivider, GivesIntegerDivisionsQuotientsWhereUsable) {
  for (int divisor = 1; divisor <= 258; ++divisor) {
    const WordDivider divider = WordDividerFor(divisor);
    if (!divider.usable) continue;
    for (int numerator = 0; numerator <= 255 * divisor; ++numerator)
      ASSERT_EQ(divider.Divide(static_cast<uint16_t>(numerator)), static_cast<uint32_t>(numerator / divisor))
          << numerator << " / " << divisor;
  }
  for (int rows = 8; rows <= 15; ++rows) EXPECT_TRUE(WordDividerFor(15 * rows).usable) << rows;
  EXPECT_TRUE(WordDividerFor(9).usable);
  EXPECT_FALSE(WordDividerFor(1).usable);
  EXPECT_FALSE(WordDividerFor(258).usable);
}

// Full windows up to the largest that takes its quotient from a float
// product (125 x 125) and the first beyond it, one grey step below a
// multiple of the window size: the sums the quotient is least sure of.
TEST(BoxMean, LargeWindowsAgreeWithAnIntegralImage) {
  GreyImage image(131, 129, 255);
  image.at(65, 64) = 254;
  image.at(3, 100) = 0;
  std::vector<int64_t> integral((image.width + 1) * (image.height + 1), 0);
  auto cell = [&](int x, int y) -> int64_t& { return integral[static_cast<size_t>(y) * (image.width + 1) + x]; };
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      cell(x + 1, y + 1) = image.at(x, y) + cell(x, y + 1) + cell(x + 1, y) - cell(x, y);
  for (int radius : {2, 4, 5, 7, 16, 61, 62, 63}) {
    GreyImage mean = BoxMean(image, radius);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const int left = std::max(x - radius, 0), right = std::min(x + radius, image.width - 1) + 1;
        const int top = std::max(y - radius, 0), bottom = std::min(y + radius, image.height - 1) + 1;
        const int64_t sum = cell(right, bottom) - cell(left, bottom) - cell(right, top) + cell(left, top);
        ASSERT_EQ(mean.at(x, y), sum / ((right - left) * (bottom - top))) << radius << " at " << x << "," << y;
      }
  }
}

// Right below, at and above multiples of the divisor, and at the largest
// numerator it is made for, of both signs.
TEST(ExactDivider, GivesIntegerDivisionsQuotientsUpToItsLimit) {
  constexpr int64_t kLargest = (int64_t{1} << 31) - 1;
  for (int64_t divisor : {int64_t{1}, int64_t{3}, int64_t{9}, int64_t{625}, int64_t{65025}, int64_t{1000003},
                          kLargest}) {
    const ExactDivider divider = DividerFor(static_cast<uint64_t>(divisor), kLargest);
    ASSERT_TRUE(divider.usable);
    std::vector<int64_t> numerators = {0, 1, kLargest, kLargest - 1};
    for (int64_t multiple : {int64_t{1}, int64_t{2}, int64_t{777}, kLargest / divisor})
      for (int64_t offset : {-1, 0, 1}) numerators.push_back(multiple * divisor + offset);
    for (int64_t numerator : numerators) {
      if (numerator < 0 || numerator > kLargest) continue;
      ASSERT_EQ(divider.DivideSigned(numerator), numerator / divisor) << numerator << " / " << divisor;
      ASSERT_EQ(divider.DivideSigned(-numerator), -numerator / divisor) << -numerator << " / " << divisor;
    }
  }
  EXPECT_FALSE(DividerFor(0, 100).usable);
  EXPECT_FALSE(DividerFor(7, uint64_t{1} << 31).usable);
}

}  // namespace
}  // namespace kvr::engine
