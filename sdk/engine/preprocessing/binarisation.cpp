#include "sdk/engine/preprocessing/binarisation.h"

#include <array>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// 1 where the 3 x 3 neighbourhood (clipped) holds both values: some pixel of
// it is ridge and not all are. Clipping never changes "some" or "all", so the
// window simply repeats the edge rows and columns.
std::vector<uint8_t> MixedNeighbourhoods(const GreyImage& binary) {
  const int width = binary.width, height = binary.height;
  std::vector<uint8_t> mixed(binary.pixels.size());
  if (width == 0 || height == 0) return mixed;
  std::vector<uint8_t> someRidge(width), allRidge(width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* __restrict above = &binary.pixels[static_cast<size_t>(y > 0 ? y - 1 : 0) * width];
    const uint8_t* __restrict here = &binary.pixels[static_cast<size_t>(y) * width];
    const uint8_t* __restrict below = &binary.pixels[static_cast<size_t>(y + 1 < height ? y + 1 : y) * width];
    uint8_t* __restrict some = someRidge.data();
    uint8_t* __restrict all = allRidge.data();
    for (int x = 0; x < width; ++x) {
      const uint8_t a = above[x] == kRidge, h = here[x] == kRidge, b = below[x] == kRidge;
      some[x] = a | h | b;
      all[x] = a & h & b;
    }
    uint8_t* __restrict out = &mixed[static_cast<size_t>(y) * width];
    auto at = [&](int x) {
      const int left = x > 0 ? x - 1 : 0, right = x + 1 < width ? x + 1 : x;
      return static_cast<uint8_t>((someRidge[left] | someRidge[x] | someRidge[right]) &
                                  !(allRidge[left] & allRidge[x] & allRidge[right]));
    };
    out[0] = at(0);
    for (int x = 1; x + 1 < width; ++x)
      out[x] =
          (someRidge[x - 1] | someRidge[x] | someRidge[x + 1]) & ~(allRidge[x - 1] & allRidge[x] & allRidge[x + 1]);
    if (width > 1) out[width - 1] = at(width - 1);
  }
  return mixed;
}

// 1 for pixels off the image border whose direction is not marked background.
std::vector<uint8_t> InteriorForeground(const GreyImage& directions) {
  const int width = directions.width, height = directions.height;
  std::vector<uint8_t> foreground(directions.pixels.size(), 0);
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* source = &directions.pixels[static_cast<size_t>(y) * width];
    uint8_t* out = &foreground[static_cast<size_t>(y) * width];
    for (int x = 1; x + 1 < width; ++x) out[x] = !(source[x] & kBackgroundBit);
  }
  return foreground;
}

// Window counts of foreground and mixed pixels turned into the direction-
// corrected edge density, in Sum-sized arithmetic.
template <typename Sum>
__attribute__((always_inline)) inline void DensityFromCounts(const std::vector<uint8_t>& foreground,
                                                             const std::vector<uint8_t>& mixed,
                                                             const GreyImage& directions, int radius,
                                                             GreyImage& density) {
  const int width = density.width;
  std::array<uint8_t, kDirectionBits + 1> factors{};
  for (int direction = 0; direction <= kDirectionBits; ++direction)
    factors[direction] = static_cast<uint8_t>(DensityDirectionFactor(direction));
  SlidingWindowSums<2, Sum>(
      width, density.height, radius,
      [&](int row, Sum* counts) {
        const size_t start = static_cast<size_t>(row) * width;
        const uint8_t* __restrict foregroundRow = &foreground[start];
        const uint8_t* __restrict mixedRow = &mixed[start];
        Sum* __restrict foregroundOut = counts;
        Sum* __restrict mixedOut = counts + width;
        for (int x = 0; x < width; ++x) foregroundOut[x] = foregroundRow[x];
        for (int x = 0; x < width; ++x) mixedOut[x] = mixedRow[x];
      },
      [&](int y, const Sum* sums) {
        const size_t start = static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
          const Sum foregroundCount = sums[x], mixedCount = sums[width + x];
          if (foregroundCount == 0) continue;
          // Counts far below 2^53: the truncated double quotient is the
          // integer one, without an integer division per pixel.
          const int share =
              static_cast<int>(static_cast<double>(mixedCount * 255) / static_cast<double>(foregroundCount));
          density.pixels[start + x] =
              static_cast<uint8_t>(factors[directions.pixels[start + x] & kDirectionBits] * share / 100);
        }
      });
}

#if KVR_WIDE_LANES
__attribute__((target("avx2"))) void DensityFromCountsAvx2(const std::vector<uint8_t>& foreground,
                                                           const std::vector<uint8_t>& mixed,
                                                           const GreyImage& directions, int radius,
                                                           GreyImage& density) {
  DensityFromCounts<int32_t>(foreground, mixed, directions, radius, density);
}
#endif

// DensityFromCounts<int32_t>, in AVX2 lanes where the processor has them.
void DensityFromSmallCounts(const std::vector<uint8_t>& foreground, const std::vector<uint8_t>& mixed,
                            const GreyImage& directions, int radius, GreyImage& density) {
#if KVR_WIDE_LANES
  if (WideLanesAvailable()) {
    DensityFromCountsAvx2(foreground, mixed, directions, radius, density);
    return;
  }
#endif
  DensityFromCounts<int32_t>(foreground, mixed, directions, radius, density);
}

}  // namespace

BinarisationMeans ComputeBinarisationMeans(const GreyImage& image, const EngineContext& settings) {
  return {BoxMean(image, settings.smallBinarisationRadius), BoxMean(image, settings.mediumBinarisationRadius),
          BoxMean(image, settings.largeBinarisationRadius)};
}

GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, int smallRadius, int largeRadius) {
  return ThresholdAgainstTwoMeans(image, BoxMean(image, smallRadius), BoxMean(image, largeRadius));
}

GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, const GreyImage& small, const GreyImage& large) {
  GreyImage binary(image.width, image.height);
  // Separate streams (bytes may alias anything), so that the loop vectorises.
  const uint8_t* __restrict grey = image.pixels.data();
  const uint8_t* __restrict smallMeans = small.pixels.data();
  const uint8_t* __restrict largeMeans = large.pixels.data();
  uint8_t* __restrict out = binary.pixels.data();
  for (size_t i = 0; i < image.pixels.size(); ++i)
    out[i] = grey[i] >= (largeMeans[i] + smallMeans[i]) / 2 ? kValley : kRidge;
  return binary;
}

GreyImage ComputeDensityMap(const GreyImage& binary, const GreyImage& directions, const EngineContext& settings) {
  GreyImage density(binary.width, binary.height);
  {
    // Gone before the smoothing allocates: they would add to the peak.
    std::vector<uint8_t> mixed = MixedNeighbourhoods(binary);
    const std::vector<uint8_t> foreground = InteriorForeground(directions);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] &= foreground[i];
    // Both window counts row by row: whole-image count arrays would be the
    // largest buffers of an extraction. Counts times 255 stay in 32 bits for
    // any usual radius.
    const int radius = settings.ridgeDensityRadius;
    if (WindowSumsFit32Bits(radius, 255))
      DensityFromSmallCounts(foreground, mixed, directions, radius, density);
    else
      DensityFromCounts<int64_t>(foreground, mixed, directions, radius, density);
  }
  return BoxMean(density, settings.densityMapSmoothingRadius);
}

GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const EngineContext& settings) {
  return BinariseByDensity(image, density, ComputeBinarisationMeans(image, settings), settings);
}

GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const BinarisationMeans& means,
                            const EngineContext& settings) {
  GreyImage binary(image.width, image.height);
  // Byte levels against byte thresholds, through restrict pointers, so that
  // the selection vectorises.
  const uint8_t smallLevel = settings.smallRadiusDensityLevel;
  const uint8_t mediumLevel = settings.mediumRadiusDensityLevel;
  const uint8_t* __restrict levels = density.pixels.data();
  const uint8_t* __restrict small = means.small.pixels.data();
  const uint8_t* __restrict medium = means.medium.pixels.data();
  const uint8_t* __restrict large = means.large.pixels.data();
  const uint8_t* __restrict grey = image.pixels.data();
  uint8_t* __restrict out = binary.pixels.data();
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t level = levels[i], smallMean = small[i], mediumMean = medium[i], largeMean = large[i];
    const uint8_t mean = level >= smallLevel ? smallMean : level >= mediumLevel ? mediumMean : largeMean;
    out[i] = grey[i] >= mean ? kValley : kRidge;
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
  const int width = binary.width, height = binary.height;
  GreyImage filtered(width, height, kValley);
  if (width < 3 || height < 3) return filtered;
  std::vector<uint16_t> columns(width);
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* above = &binary.pixels[static_cast<size_t>(y - 1) * width];
    const uint8_t* here = above + width;
    const uint8_t* below = here + width;
    for (int x = 0; x < width; ++x) columns[x] = static_cast<uint16_t>(above[x] + here[x] + below[x]);
    uint8_t* out = &filtered.pixels[static_cast<size_t>(y) * width];
    for (int x = 1; x + 1 < width; ++x) {
      const int sum = columns[x - 1] + columns[x] + columns[x + 1];
      out[x] = sum >= 1152 ? kValley : kRidge;  // 1152: only 5 or more valley pixels reach it
    }
  }
  return filtered;
}

uint8_t ComputeClarity(const GreyImage& binary, const GreyImage& directions) {
  const std::vector<uint8_t> mixed = MixedNeighbourhoods(binary);
  const std::vector<uint8_t> foreground = InteriorForeground(directions);
  int64_t foregroundCount = 0, edge = 0;
  for (size_t i = 0; i < mixed.size(); ++i) {
    foregroundCount += foreground[i];
    edge += foreground[i] & mixed[i];
  }
  return foregroundCount == 0 ? 0 : static_cast<uint8_t>(edge * 255 / foregroundCount);
}

}  // namespace kvr::engine
