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
        const size_t row = static_cast<size_t>(y) * width;
        DirectionsFromTensorRow(sums, sums + width, sums + 2 * width, width, normaliser, minimumStrength,
                                &result.direction[row], &result.strength[row]);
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
        const size_t row = static_cast<size_t>(y) * width;
        EstimatesFromEnergyRow(sums, width, strengthFloor, &result.direction[row], &result.strength[row]);
      });
  return result;
}

}  // namespace kvr::engine
