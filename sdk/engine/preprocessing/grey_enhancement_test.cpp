#include "sdk/engine/preprocessing/grey_enhancement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// One pixel from the definition: stretched between background - d and
// background + d, d the mean absolute deviation over the clipped window; an
// empty range leaves the pixel as it is.
int NormalisedByDefinition(const GreyImage& image, const GreyImage& background, int radius, int x, int y) {
  int64_t sum = 0, count = 0;
  for (int ny = y - radius; ny <= y + radius; ++ny)
    for (int nx = x - radius; nx <= x + radius; ++nx)
      if (image.contains(nx, ny)) {
        sum += std::abs(image.at(nx, ny) - background.at(nx, ny));
        ++count;
      }
  const int d = static_cast<int>(sum / count), m = background.at(x, y), p = image.at(x, y);
  const int low = std::max(m - d, 0), high = std::min(m + d, 255), range = high - low;
  if (range == 0) return p;
  return std::clamp(p - low, 0, range) * 255 / range;
}

// Every pixel against the definition on each lane width, for windows that
// clip on every side and one larger than the image; the background is a
// rough local level, so that deviations and ranges vary (some empty).
TEST(NormaliseContrast, StretchesEachPixelBetweenItsBackgroundsBounds) {
  const int sizes[][2] = {{71, 29}, {9, 6}};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2})
    for (const auto& size : sizes) {
      LaneCeiling() = lanes;
      const int width = size[0], height = size[1];
      GreyImage image(width, height), background(width, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          image.at(x, y) = static_cast<uint8_t>((x * x * 13 + y * 71 + x * y * 5) % 256);
          background.at(x, y) = (x / 8 + y / 5) % 4 == 0 ? image.at(x, y) : static_cast<uint8_t>(60 + x + y);
        }
      for (int radius : {0, 2, 7, 128}) {
        const GreyImage normalised = NormaliseContrast(image, background, radius);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(normalised.at(x, y), NormalisedByDefinition(image, background, radius, x, y))
                << "lanes " << static_cast<int>(lanes) << " size " << width << "x" << height << " radius " << radius
                << " at " << x << "," << y;
      }
    }
  LaneCeiling() = Lanes::kAvx512;
}

}  // namespace
}  // namespace kvr::engine
