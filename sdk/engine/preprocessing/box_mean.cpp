#include "sdk/engine/preprocessing/box_mean.h"

namespace kvr::engine {

GreyImage BoxMean(const GreyImage& image, int radius) {
  GreyImage mean(image.width, image.height);
  SlidingWindowSums<1>(
      image.width, image.height, radius,
      [&](int row, int64_t* out) {
        const uint8_t* source = &image.pixels[static_cast<size_t>(row) * image.width];
        for (int x = 0; x < image.width; ++x) out[x] = source[x];
      },
      [&](int y, const int64_t* sums) {
        uint8_t* out = &mean.pixels[static_cast<size_t>(y) * image.width];
        for (int x = 0; x < image.width; ++x)
          out[x] = static_cast<uint8_t>(sums[x] / ClippedWindowSize(x, y, image.width, image.height, radius));
      });
  return mean;
}

}  // namespace kvr::engine
