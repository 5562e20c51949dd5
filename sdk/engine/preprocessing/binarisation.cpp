#include "sdk/engine/preprocessing/binarisation.h"

#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/integer_geometry.h"

namespace kvr::engine {
namespace {

// 1 where the 3 x 3 neighbourhood (clipped) holds both values.
std::vector<uint8_t> MixedNeighbourhoods(const GreyImage& binary) {
  const int width = binary.width;
  std::vector<uint8_t> mixed(binary.pixels.size());
  SlidingWindowSums<1>(
      width, binary.height, 1,
      [&](int row, int64_t* out) {
        const uint8_t* source = &binary.pixels[static_cast<size_t>(row) * width];
        for (int x = 0; x < width; ++x) out[x] = source[x] == kRidge;
      },
      [&](int y, const int64_t* ridgeCounts) {
        for (int x = 0; x < width; ++x) {
          const int64_t size = ClippedWindowSize(x, y, width, binary.height, 1);
          mixed[static_cast<size_t>(y) * width + x] = ridgeCounts[x] > 0 && ridgeCounts[x] < size;
        }
      });
  return mixed;
}

bool IsInteriorForeground(const GreyImage& directions, int x, int y) {
  return x > 0 && y > 0 && x + 1 < directions.width && y + 1 < directions.height &&
         !(directions.at(x, y) & kBackgroundBit);
}

}  // namespace

GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, int smallRadius, int largeRadius) {
  GreyImage small = BoxMean(image, smallRadius);
  GreyImage large = BoxMean(image, largeRadius);
  GreyImage binary(image.width, image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    binary.pixels[i] = image.pixels[i] >= (large.pixels[i] + small.pixels[i]) / 2 ? kValley : kRidge;
  return binary;
}

GreyImage ComputeDensityMap(const GreyImage& binary, const GreyImage& directions, const EngineContext& settings) {
  const int width = binary.width;
  const int height = binary.height;
  std::vector<uint8_t> mixed = MixedNeighbourhoods(binary);
  std::vector<uint8_t> foreground(mixed.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      size_t index = static_cast<size_t>(y) * width + x;
      foreground[index] = IsInteriorForeground(directions, x, y);
      mixed[index] = mixed[index] && foreground[index];
    }
  // Both window counts row by row: whole-image count arrays would be the
  // largest buffers of an extraction.
  GreyImage density(width, height);
  SlidingWindowSums<2>(
      width, height, settings.ridgeDensityRadius,
      [&](int row, int64_t* out) {
        const size_t start = static_cast<size_t>(row) * width;
        for (int x = 0; x < width; ++x) {
          out[x] = foreground[start + x];
          out[width + x] = mixed[start + x];
        }
      },
      [&](int y, const int64_t* sums) {
        const size_t start = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
          const int64_t foregroundCount = sums[x], mixedCount = sums[width + x];
          if (foregroundCount == 0) continue;
          const int64_t share = mixedCount * 255 / foregroundCount;
          density.pixels[start + x] =
              static_cast<uint8_t>(DensityDirectionFactor(directions.pixels[start + x] & kDirectionBits) * share / 100);
        }
      });
  return BoxMean(density, settings.densityMapSmoothingRadius);
}

GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const EngineContext& settings) {
  GreyImage small = BoxMean(image, settings.smallBinarisationRadius);
  GreyImage medium = BoxMean(image, settings.mediumBinarisationRadius);
  GreyImage large = BoxMean(image, settings.largeBinarisationRadius);
  GreyImage binary(image.width, image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    int level = density.pixels[i];
    uint8_t mean = level >= settings.smallRadiusDensityLevel    ? small.pixels[i]
                   : level >= settings.mediumRadiusDensityLevel ? medium.pixels[i]
                                                                : large.pixels[i];
    binary.pixels[i] = image.pixels[i] >= mean ? kValley : kRidge;
  }
  return binary;
}

GreyImage BinariseByMean(const GreyImage& image, int radius) {
  GreyImage mean = BoxMean(image, radius);
  GreyImage binary(image.width, image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    binary.pixels[i] = image.pixels[i] >= mean.pixels[i] ? kValley : kRidge;
  return binary;
}

GreyImage MajorityFilter(const GreyImage& binary) {
  GreyImage filtered(binary.width, binary.height, kValley);
  for (int y = 1; y + 1 < binary.height; ++y)
    for (int x = 1; x + 1 < binary.width; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += binary.at(x + dx, y + dy);
      filtered.at(x, y) = sum >= 1152 ? kValley : kRidge;  // 1152: only 5 or more valley pixels reach it
    }
  return filtered;
}

uint8_t ComputeClarity(const GreyImage& binary, const GreyImage& directions) {
  std::vector<uint8_t> mixed = MixedNeighbourhoods(binary);
  int64_t foreground = 0, edge = 0;
  for (int y = 1; y + 1 < binary.height; ++y)
    for (int x = 1; x + 1 < binary.width; ++x) {
      if (!IsInteriorForeground(directions, x, y)) continue;
      ++foreground;
      edge += mixed[static_cast<size_t>(y) * binary.width + x];
    }
  return foreground == 0 ? 0 : static_cast<uint8_t>(edge * 255 / foreground);
}

}  // namespace kvr::engine
