#include "sdk/engine/preprocessing/box_mean.h"

#include <gtest/gtest.h>

namespace kvr::engine {
namespace {

// Running sums must agree with the plain definition at every clipped edge,
// and the quotients stay exact right below a multiple of the window size (a
// white image with one pixel a step darker).
TEST(BoxMean, MatchesBruteForceForSmallAndHugeRadii) {
  GreyImage hashed(23, 17);
  for (size_t i = 0; i < hashed.pixels.size(); ++i) hashed.pixels[i] = static_cast<uint8_t>((i * 7919) % 251);
  GreyImage nearlyWhite(23, 17, 255);
  nearlyWhite.at(11, 8) = 254;
  for (const GreyImage& image : {hashed, nearlyWhite})
    for (int radius : {0, 1, 3, 12, 200}) {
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
          ASSERT_EQ(mean.at(x, y), sum / count) << "radius " << radius << " at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace kvr::engine
