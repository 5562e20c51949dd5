#include "sdk/engine/preprocessing/pixel_orientation.h"

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/orientation_estimates.h"

namespace kvr::engine {

PixelOrientation PixelOrientationFromGradients(const GreyImage& image, int radius, int minimumStrength) {
  const int width = image.width;
  PixelOrientation result;
  result.direction.resize(image.pixels.size());
  result.strength.resize(image.pixels.size());
  const int64_t normaliser = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
  SlidingWindowSums<kGradientChannels>(
      width, image.height, radius, [&](int row, int64_t* out) { GradientProductsOfRow(image, row, out); },
      [&](int y, const int64_t* sums) {
        for (int x = 0; x < width; ++x) {
          TensorSums tensor{sums[x], sums[width + x], sums[2 * width + x]};
          size_t index = static_cast<size_t>(y) * width + x;
          result.direction[index] = static_cast<uint8_t>(RidgeDirectionFromTensor(tensor, normaliser));
          result.strength[index] = static_cast<uint8_t>(PixelCoherence(tensor, normaliser, minimumStrength));
        }
      });
  return result;
}

PixelOrientation PixelOrientationFromFourDirections(const GreyImage& image, int radius, int64_t strengthFloor) {
  const int width = image.width;
  PixelOrientation result;
  result.direction.resize(image.pixels.size());
  result.strength.resize(image.pixels.size());
  SlidingWindowSums<kEnergyChannels>(
      width, image.height, radius, [&](int row, int64_t* out) { DirectionalEnergiesOfRow(image, row, out); },
      [&](int y, const int64_t* sums) {
        for (int x = 0; x < width; ++x) {
          FourDirectionEstimate estimate = EstimateFromFourDirections(
              sums[x], 71 * sums[width + x] / 100, sums[2 * width + x], 71 * sums[3 * width + x] / 100);
          if (estimate.strongest <= strengthFloor) estimate.unreliability = 255;
          size_t index = static_cast<size_t>(y) * width + x;
          result.direction[index] = static_cast<uint8_t>(estimate.direction);
          result.strength[index] = static_cast<uint8_t>(estimate.unreliability);
        }
      });
  return result;
}

}  // namespace kvr::engine
