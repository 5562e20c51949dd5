#include "sdk/engine/preprocessing/ridge_smoothing.h"

#include <algorithm>
#include <vector>

#include "sdk/engine/preprocessing/directional_kernel.h"
#include "sdk/engine/preprocessing/pixel_orientation.h"
#include "sdk/engine/preprocessing/segmentation.h"

namespace kvr::engine {
namespace {

constexpr uint8_t kPassBits = 0x07;

int RoundedRatio(int64_t numerator, int64_t denominator) {
  return static_cast<int>((2 * numerator + denominator) / (2 * denominator));
}

}  // namespace

GreyImage SmoothAlongEstimatedDirections(const GreyImage& image, const EngineContext& settings) {
  GreyImage current = image;
  GreyImage directions(image.width, image.height);
  for (int iteration = 0; iteration < settings.ridgeSmoothingIterations; ++iteration) {
    PixelOrientation orientation =
        settings.ridgeSmoothingVariant
            ? PixelOrientationFromFourDirections(current, settings.ridgeSmoothingOrientationRadius, 0)
            : PixelOrientationFromGradients(current, settings.ridgeSmoothingOrientationRadius,
                                            settings.minimumGradientStrength);
    directions.pixels = std::move(orientation.direction);
    current = SmoothAlongDirections(current, directions);
  }
  return current;
}

int SmoothingPassCount(int strength, const EngineContext& settings) {
  int extra = 0;
  const int extraPasses = settings.extraSmoothingPasses;
  if (settings.fourDirectionEstimate) {
    const int low = settings.fourDirectionLowerLevel;
    const int high = settings.fourDirectionUpperLevel;
    if (high > low && strength > low) extra = RoundedRatio(extraPasses * (std::min(strength, high) - low), high - low);
  } else {
    const int low = settings.gradientLowerCoherence;
    const int high = settings.gradientUpperCoherence;
    if (high > low) extra = RoundedRatio(extraPasses * (high - std::clamp(strength, low, high)), high - low);
  }
  return std::clamp(settings.baseSmoothingPasses + extra, 0, 7);
}

GreyImage SmoothWithPassCounts(const GreyImage& image, const std::vector<SingularPoint>& singularPoints,
                               const EngineContext& settings, GreyImage& directions, GreyImage& passCarrier) {
  const int radius = settings.directionalSmoothingRadius;
  PixelOrientation orientation = settings.fourDirectionEstimate
                                     ? PixelOrientationFromFourDirections(image, radius, 0)
                                     : PixelOrientationFromGradients(image, radius, settings.minimumGradientStrength);
  // Pixels by the number of passes they take; a pixel leaves the smoothing
  // once its passes are spent.
  struct Pixel {
    int x, y;
  };
  std::vector<std::vector<Pixel>> pixelsByPasses(8);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      size_t index = static_cast<size_t>(y) * image.width + x;
      uint8_t& direction = directions.pixels[index];
      direction = static_cast<uint8_t>((direction & kBackgroundBit) | (orientation.direction[index] & kDirectionBits));
      int passes = 0;
      if (!(direction & kBackgroundBit) &&
          !NearSingularPoint(singularPoints, x, y, settings.singularPointProtectionRadius)) {
        passes = SmoothingPassCount(orientation.strength[index], settings);
      }
      // The carrier's pass bits count down to zero as the passes run.
      passCarrier.pixels[index] &= static_cast<uint8_t>(~kPassBits);
      if (passes > 0) pixelsByPasses[passes].push_back({x, y});
    }

  const DirectionalSmoother smoother(image.width, image.height);
  GreyImage current = image;
  GreyImage next = image;
  for (int pass = 1; pass <= 7; ++pass) {
    bool any = false;
    for (int passes = pass; passes <= 7; ++passes) {
      for (const Pixel& pixel : pixelsByPasses[passes]) {
        const size_t index = static_cast<size_t>(pixel.y) * image.width + pixel.x;
        next.pixels[index] = smoother.MeanAt(current, pixel.x, pixel.y, directions.pixels[index] & kDirectionBits);
        any = true;
      }
    }
    if (!any) break;
    // Pixels without a pass left keep their value in both images.
    for (int passes = pass; passes <= 7; ++passes)
      for (const Pixel& pixel : pixelsByPasses[passes]) {
        const size_t index = static_cast<size_t>(pixel.y) * image.width + pixel.x;
        current.pixels[index] = next.pixels[index];
      }
  }
  return current;
}

}  // namespace kvr::engine
