#include "sdk/engine/preprocessing/binarisation.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// The unsmoothed density map from its definition: per pixel, the share of
// the window's interior foreground pixels whose clipped 3 x 3 neighbourhood
// mixes ridge and valley, times 255, corrected for the pixel's direction.
GreyImage DensityByDefinition(const GreyImage& binary, const GreyImage& directions, int radius) {
  const int width = binary.width, height = binary.height;
  GreyImage foreground(width, height), mixed(width, height), density(width, height);
  for (int y = 1; y + 1 < height; ++y)
    for (int x = 1; x + 1 < width; ++x) {
      if (directions.at(x, y) & kBackgroundBit) continue;
      foreground.at(x, y) = 1;
      bool someRidge = false, allRidge = true;
      for (int ny = y - 1; ny <= y + 1; ++ny)
        for (int nx = x - 1; nx <= x + 1; ++nx) {
          someRidge |= binary.at(nx, ny) == kRidge;
          allRidge &= binary.at(nx, ny) == kRidge;
        }
      mixed.at(x, y) = someRidge && !allRidge;
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int64_t foregroundCount = 0, mixedCount = 0;
      for (int ny = y - radius; ny <= y + radius; ++ny)
        for (int nx = x - radius; nx <= x + radius; ++nx)
          if (binary.contains(nx, ny)) {
            foregroundCount += foreground.at(nx, ny);
            mixedCount += mixed.at(nx, ny);
          }
      if (foregroundCount == 0) continue;
      const int share = static_cast<int>(mixedCount * 255 / foregroundCount);
      density.at(x, y) =
          static_cast<uint8_t>(DensityDirectionFactor(directions.at(x, y) & kDirectionBits) * share / 100);
    }
  return density;
}

// Every pixel of the unsmoothed map against its definition, on each lane
// width, for windows smaller and larger than the image, with background and
// "no direction" pixels, and for a window too large to pack both counts in
// one 32-bit lane.
TEST(ComputeDensityMap, GivesEachWindowsDirectionCorrectedEdgeShare) {
  const int sizes[][2] = {{70, 37}, {19, 11}, {5, 4}};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2})
    for (const auto& size : sizes) {
      LaneCeiling() = lanes;
      const int width = size[0], height = size[1];
      GreyImage binary(width, height), directions(width, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          binary.at(x, y) = (x * x * 7 + y * 13 + x * y) % 5 < 2 ? kRidge : kValley;
          directions.at(x, y) = static_cast<uint8_t>((x * 11 + y * 3) % 128 | ((x + 2 * y) % 9 == 0 ? 0x80 : 0));
        }
      for (int radius : {0, 1, 16, 130}) {
        EngineContext settings;
        settings.ridgeDensityRadius = radius;
        settings.densityMapSmoothingRadius = 0;
        const GreyImage density = ComputeDensityMap(binary, directions, settings);
        const GreyImage expected = DensityByDefinition(binary, directions, radius);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            ASSERT_EQ(density.at(x, y), expected.at(x, y))
                << "lanes " << static_cast<int>(lanes) << " size " << width << "x" << height << " radius " << radius
                << " at " << x << "," << y;
      }
    }
  LaneCeiling() = Lanes::kAvx512;
}

// The per-pixel thresholds, the majority filter and the clarity on every
// lane width against their definitions, on an image wide enough for whole
// vector blocks and a tail.
TEST(Binarisation, ThresholdsMajorityAndClarityFollowTheirDefinitions) {
  const int width = 77, height = 13;
  GreyImage grey(width, height), small(width, height), medium(width, height), large(width, height);
  GreyImage levels(width, height), directions(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      grey.at(x, y) = static_cast<uint8_t>((x * 29 + y * 47 + x * y) % 256);
      small.at(x, y) = static_cast<uint8_t>((x * 13 + y * 7) % 256);
      medium.at(x, y) = static_cast<uint8_t>((x * 5 + y * 31) % 256);
      large.at(x, y) = static_cast<uint8_t>((x * 17 + y * 3 + 100) % 256);
      levels.at(x, y) = static_cast<uint8_t>((x * 11 + y * 19) % 256);
      directions.at(x, y) = static_cast<uint8_t>((x * 3 + y) % 128 | ((x + y) % 7 == 0 ? kBackgroundBit : 0));
    }
  const EngineContext settings;
  const BinarisationMeans means{small, medium, large};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2}) {
    LaneCeiling() = lanes;
    const GreyImage edges = ThresholdAgainstTwoMeans(grey, small, large);
    const GreyImage binary = BinariseByDensity(grey, levels, means, settings);
    GreyImage ownBuffer = grey;  // binarised in place, alike
    EXPECT_EQ(BinariseByDensity(std::move(ownBuffer), levels, means, settings).pixels, binary.pixels);
    const GreyImage majority = MajorityFilter(binary);
    int64_t foreground = 0, edge = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::string where =
            "lanes " + std::to_string(static_cast<int>(lanes)) + " at " + std::to_string(x) + "," + std::to_string(y);
        ASSERT_EQ(edges.at(x, y), grey.at(x, y) >= (small.at(x, y) + large.at(x, y)) / 2 ? kValley : kRidge) << where;
        const int level = levels.at(x, y);
        const int mean = level >= settings.smallRadiusDensityLevel    ? small.at(x, y)
                         : level >= settings.mediumRadiusDensityLevel ? medium.at(x, y)
                                                                      : large.at(x, y);
        ASSERT_EQ(binary.at(x, y), grey.at(x, y) >= mean ? kValley : kRidge) << where;
        int valleys = 0;
        bool someRidge = false, allRidge = true;
        for (int ny = y - 1; ny <= y + 1; ++ny)
          for (int nx = x - 1; nx <= x + 1; ++nx) {
            if (!majority.contains(nx, ny)) continue;
            valleys += binary.at(nx, ny) == kValley;
            someRidge |= majority.at(nx, ny) == kRidge;
            allRidge &= majority.at(nx, ny) == kRidge;
          }
        const bool border = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
        ASSERT_EQ(majority.at(x, y), border || valleys >= 5 ? kValley : kRidge) << where;
        if (!border && !(directions.at(x, y) & kBackgroundBit)) {
          ++foreground;
          edge += someRidge && !allRidge;
        }
      }
    EXPECT_EQ(ComputeClarity(majority, directions), edge * 255 / foreground) << static_cast<int>(lanes);
  }
  LaneCeiling() = Lanes::kAvx512;
}

// The density binarisation that takes its means row by row as it goes, out
// of place, in the grey image's own buffer and with the majority filter on
// its rows, against the same rules on whole images: windows reaching past the image, 16-bit and float
// quotient paths, a radius too large for row means, on each lane width.
TEST(Binarisation, RowByRowMeansMatchWholeImageMeans) {
  struct Case {
    int width, height, small, medium, large;
  };
  const Case cases[] = {{77, 13, 3, 5, 7}, {40, 30, 0, 1, 20}, {5, 3, 2, 7, 9}, {1, 9, 4, 6, 3}, {33, 21, 1, 2, 70}};
  for (const Case& c : cases) {
    GreyImage grey(c.width, c.height), levels(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        grey.at(x, y) = static_cast<uint8_t>((x * 29 + y * 47 + x * y * 3) % 256);
        levels.at(x, y) = static_cast<uint8_t>((x * 11 + y * 19) % 256);
      }
    EngineContext settings;
    settings.smallBinarisationRadius = c.small;
    settings.mediumBinarisationRadius = c.medium;
    settings.largeBinarisationRadius = c.large;
    for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2}) {
      LaneCeiling() = lanes;
      const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + " radius " +
                                std::to_string(c.large) + " lanes " + std::to_string(static_cast<int>(lanes));
      const GreyImage expected = BinariseByDensity(grey, levels, ComputeBinarisationMeans(grey, settings), settings);
      EXPECT_EQ(BinariseByDensity(grey, levels, settings).pixels, expected.pixels) << where;
      GreyImage ownBuffer = grey;
      EXPECT_EQ(BinariseByDensity(std::move(ownBuffer), levels, settings).pixels, expected.pixels) << where;
      ownBuffer = grey;
      EXPECT_EQ(FilteredBinaryByDensity(std::move(ownBuffer), levels, settings).pixels, MajorityFilter(expected).pixels)
          << where;
    }
  }
  LaneCeiling() = Lanes::kAvx512;
}

}  // namespace
}  // namespace kvr::engine
