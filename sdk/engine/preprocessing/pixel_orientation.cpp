#include "sdk/engine/preprocessing/pixel_orientation.h"

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/orientation_estimates.h"

namespace kvr::engine {

PixelOrientation PixelOrientationFromGradients(const GreyImage& image, int radius, int minimumStrength) {
  const int width = image.width;
  const int height = image.height;
  PixelOrientation result;
  result.direction.resize(image.pixels.size());
  result.strength.resize(image.pixels.size());
  std::vector<int64_t> xx, yy, xy;
  {
    GradientProducts products = ComputeGradientProducts(image);
    xx = BoxSums(products.xx.data(), width, height, radius);
    yy = BoxSums(products.yy.data(), width, height, radius);
    xy = BoxSums(products.xy.data(), width, height, radius);
  }
  const int64_t normaliser = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    TensorSums sums{xx[i], yy[i], xy[i]};
    result.direction[i] = static_cast<uint8_t>(RidgeDirectionFromTensor(sums, normaliser));
    result.strength[i] = static_cast<uint8_t>(PixelCoherence(sums, normaliser, minimumStrength));
  }
  return result;
}

PixelOrientation PixelOrientationFromFourDirections(const GreyImage& image, int radius, int64_t strengthFloor) {
  const int width = image.width;
  const int height = image.height;
  PixelOrientation result;
  result.direction.resize(image.pixels.size());
  result.strength.resize(image.pixels.size());
  std::vector<int64_t> horizontal, falling, vertical, rising;
  {
    DirectionalEnergies energies = ComputeDirectionalEnergies(image);
    horizontal = BoxSums(energies.horizontal.data(), width, height, radius);
    falling = BoxSums(energies.fallingDiagonal.data(), width, height, radius);
    vertical = BoxSums(energies.vertical.data(), width, height, radius);
    rising = BoxSums(energies.risingDiagonal.data(), width, height, radius);
  }
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    FourDirectionEstimate estimate =
        EstimateFromFourDirections(horizontal[i], 71 * falling[i] / 100, vertical[i], 71 * rising[i] / 100);
    if (estimate.strongest <= strengthFloor) estimate.unreliability = 255;
    result.direction[i] = static_cast<uint8_t>(estimate.direction);
    result.strength[i] = static_cast<uint8_t>(estimate.unreliability);
  }
  return result;
}

}  // namespace kvr::engine
