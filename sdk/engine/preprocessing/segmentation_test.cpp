#include "sdk/engine/preprocessing/segmentation.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {
namespace {

// Every pixel's background bit and the quality against the definition, on
// each lane width and with both orientation methods: a pixel is foreground
// when more than half of the full window (clipped pixels count as
// unreliable) is reliable, or when a singular point is near; the quality is
// the foreground's mean strength. Rows near the point take the per-pixel
// path, the others the counted one; the edge rows see clipped windows.
TEST(SegmentForeground, MarksBackgroundAndAveragesForegroundStrength) {
  const int width = 75, height = 41;
  std::vector<uint8_t> strength(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      strength[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>(x < 50 ? 40 + (x * 7 + y * 13) % 120 : (x * 31 + y * 3) % 90);
  const std::vector<SingularPoint> points = {{62, 8, 1, 0}};
  for (Lanes lanes : {Lanes::kAvx512, Lanes::kAvx2, Lanes::kSse2})
    for (int secondMethod : {0, 1}) {
      LaneCeiling() = lanes;
      EngineContext settings;
      settings.secondOrientationMethod = secondMethod;
      settings.segmentationRadius = 6;
      settings.singularPointProtectionRadius = 5;
      GreyImage directions(width, height);
      for (size_t i = 0; i < directions.pixels.size(); ++i) directions.pixels[i] = static_cast<uint8_t>(i * 37 % 256);
      const GreyImage before = directions;
      const int quality = SegmentForeground(strength, points, settings, directions);

      const int radius = settings.segmentationRadius;
      const int64_t needed = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1) / 2;
      int64_t sum = 0, count = 0;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          int64_t reliable = 0;
          for (int ny = y - radius; ny <= y + radius; ++ny)
            for (int nx = x - radius; nx <= x + radius; ++nx) {
              if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
              const int value = strength[static_cast<size_t>(ny) * width + nx];
              reliable +=
                  secondMethod ? value < settings.secondMethodSegmentationLevel : value > settings.coherenceThreshold;
            }
          const bool foreground =
              reliable > needed || NearSingularPoint(points, x, y, settings.singularPointProtectionRadius);
          const uint8_t expected =
              static_cast<uint8_t>((before.at(x, y) & kDirectionBits) | (foreground ? 0 : kBackgroundBit));
          ASSERT_EQ(directions.at(x, y), expected)
              << "lanes " << static_cast<int>(lanes) << " method " << secondMethod << " at " << x << "," << y;
          if (foreground) {
            sum += strength[static_cast<size_t>(y) * width + x];
            ++count;
          }
        }
      ASSERT_GT(count, 0);
      EXPECT_EQ(quality, sum / count) << "lanes " << static_cast<int>(lanes) << " method " << secondMethod;
    }
  LaneCeiling() = Lanes::kAvx512;
}

}  // namespace
}  // namespace kvr::engine
