#include "sdk/engine/preprocessing/ridge_smoothing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/directional_smoothing.h"
#include "sdk/engine/preprocessing/pixel_orientation.h"

namespace kvr::engine {
namespace {

constexpr uint8_t kPassBits = 0x07;

int RoundedRatio(int64_t numerator, int64_t denominator) {
  return static_cast<int>((2 * numerator + denominator) / (2 * denominator));
}

}  // namespace

GreyImage SmoothAlongEstimatedDirections(const GreyImage& image, const EngineContext& settings) {
  GreyImage current = image;
  DirectionalSmoother smoother(image.width, image.height);
  for (int iteration = 0; iteration < settings.ridgeSmoothingIterations; ++iteration) {
    const std::vector<uint8_t> directions =
        settings.ridgeSmoothingVariant
            ? PixelOrientationFromFourDirections(current, settings.ridgeSmoothingOrientationRadius, 0).direction
            : PixelDirectionsFromGradients(current, settings.ridgeSmoothingOrientationRadius);
    // The smoother reads its own copy, so the means go straight back.
    smoother.Load(current);
    smoother.SmoothEveryPixel(directions.data(), current);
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

namespace {

// One row of PassCounts. Restrict pointers let the loops vectorise, and so
// does a count that is the same for every strength (as with no extra passes),
// which needs no table lookup.
void PassCountsOfRow(const uint8_t* __restrict estimated, const uint8_t* __restrict strength,
                     const uint8_t* __restrict nearSingularPoint, const std::array<uint8_t, 256>& passesForStrength,
                     bool uniform, int width, uint8_t* __restrict direction, uint8_t* __restrict passes,
                     uint8_t* __restrict carrier) {
  for (int x = 0; x < width; ++x)
    direction[x] = static_cast<uint8_t>((direction[x] & kBackgroundBit) | (estimated[x] & kDirectionBits));
  if (uniform) {
    const uint8_t count = passesForStrength[0];
    for (int x = 0; x < width; ++x) passes[x] = (direction[x] & kBackgroundBit) | nearSingularPoint[x] ? 0 : count;
  } else {
    for (int x = 0; x < width; ++x) passes[x] = passesForStrength[strength[x]];
    for (int x = 0; x < width; ++x)
      if ((direction[x] & kBackgroundBit) | nearSingularPoint[x]) passes[x] = 0;
  }
  for (int x = 0; x < width; ++x) carrier[x] &= static_cast<uint8_t>(~kPassBits);
}

// Fresh directions into `directions` (bit 7 kept), the carrier's pass bits
// cleared (as if counted down by the passes), and each pixel's number of
// passes. The estimate behind them is released on return, before the
// smoothing makes its images.
std::vector<uint8_t> PassCounts(const GreyImage& image, const std::vector<SingularPoint>& singularPoints,
                                const EngineContext& settings, GreyImage& directions, GreyImage& passCarrier) {
  std::vector<uint8_t> passes(image.pixels.size());
  const int radius = settings.directionalSmoothingRadius;
  const PixelOrientation orientation =
      settings.fourDirectionEstimate ? PixelOrientationFromFourDirections(image, radius, 0)
                                     : PixelOrientationFromGradients(image, radius, settings.minimumGradientStrength);
  std::array<uint8_t, 256> passesForStrength;
  for (int strength = 0; strength < 256; ++strength)
    passesForStrength[strength] = static_cast<uint8_t>(SmoothingPassCount(strength, settings));
  const bool uniform = std::all_of(passesForStrength.begin(), passesForStrength.end(),
                                   [&](uint8_t count) { return count == passesForStrength[0]; });
  const int64_t protection = settings.singularPointProtectionRadius;
  std::vector<uint8_t> nearSingularPoint(image.width);
  for (int y = 0; y < image.height; ++y) {
    // The pixels of this row inside a singular point's protection circle.
    std::fill(nearSingularPoint.begin(), nearSingularPoint.end(), 0);
    for (const SingularPoint& point : singularPoints) {
      const int64_t dy = y - point.y;
      if (dy * dy >= protection * protection) continue;
      const int64_t first = std::max<int64_t>(0, point.x - protection);
      const int64_t last = std::min<int64_t>(image.width - 1, point.x + protection);
      for (int64_t x = first; x <= last; ++x)
        if ((x - point.x) * (x - point.x) + dy * dy < protection * protection) nearSingularPoint[x] = 1;
    }
    const size_t row = static_cast<size_t>(y) * image.width;
    PassCountsOfRow(&orientation.direction[row], &orientation.strength[row], nearSingularPoint.data(),
                    passesForStrength, uniform, image.width, &directions.pixels[row], &passes[row],
                    &passCarrier.pixels[row]);
  }
  return passes;
}

}  // namespace

GreyImage SmoothWithPassCounts(const GreyImage& image, const std::vector<SingularPoint>& singularPoints,
                               const EngineContext& settings, GreyImage& directions, GreyImage& passCarrier) {
  const std::vector<uint8_t> passes = PassCounts(image, singularPoints, settings, directions, passCarrier);
  const int mostPasses = passes.empty() ? 0 : *std::max_element(passes.begin(), passes.end());

  // Each pass smooths the pixels with passes left and copies the others; the
  // smoother reads its own copy, so each pass writes over the last.
  // The directions stay the same over the passes, so each chunk's windows
  // are chosen once.
  DirectionalSmoother smoother(image.width, image.height);
  std::vector<WindowPlan> plans;
  GreyImage smoothed = image;
  for (int pass = 1; pass <= mostPasses; ++pass) {
    smoother.Load(smoothed);
    // Plans follow the chunks of the path the load chose.
    if (pass == 1 && mostPasses > 1) plans.resize(smoother.PlanCount());
    for (int y = 0; y < image.height; ++y) {
      const size_t row = static_cast<size_t>(y) * image.width;
      smoother.SmoothRow(y, &directions.pixels[row], &passes[row], pass, smoothed,
                         plans.empty() ? nullptr : plans.data());
    }
  }
  return smoothed;
}

}  // namespace kvr::engine
