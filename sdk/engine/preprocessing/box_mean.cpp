#include "sdk/engine/preprocessing/box_mean.h"

namespace kvr::engine {

GreyImage BoxMean(const GreyImage& image, int radius) {
  std::vector<int64_t> sums = BoxSums(image.pixels.data(), image.width, image.height, radius);
  GreyImage mean(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      size_t index = static_cast<size_t>(y) * image.width + x;
      mean.pixels[index] =
          static_cast<uint8_t>(sums[index] / ClippedWindowSize(x, y, image.width, image.height, radius));
    }
  }
  return mean;
}

}  // namespace kvr::engine
