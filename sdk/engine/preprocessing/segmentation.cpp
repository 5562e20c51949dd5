#include "sdk/engine/preprocessing/segmentation.h"

#include "sdk/engine/preprocessing/box_mean.h"

namespace kvr::engine {

bool NearSingularPoint(const std::vector<SingularPoint>& points, int x, int y, int radius) {
  for (const SingularPoint& point : points) {
    int64_t dx = x - point.x;
    int64_t dy = y - point.y;
    if (dx * dx + dy * dy < static_cast<int64_t>(radius) * radius) return true;
  }
  return false;
}

int SegmentForeground(const std::vector<uint8_t>& strength, const std::vector<SingularPoint>& singularPoints,
                      const EngineContext& settings, GreyImage& directions) {
  const int width = directions.width;
  const int height = directions.height;
  const bool secondMethod = settings.secondOrientationMethod != 0;
  const int radius = settings.segmentationRadius;
  // The full window size even near the edges, so the finger must really fill
  // the clipped window there.
  const int64_t needed = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1) / 2;

  int64_t strengthSum = 0, foreground = 0;
  // Pixel counts of any window of an image fit 32 bits.
  // Reliable pixels counted over the window row by row.
  SlidingWindowSums<1, int32_t>(
      width, height, radius,
      [&](int row, int32_t* out) {
        const uint8_t* source = &strength[static_cast<size_t>(row) * width];
        for (int x = 0; x < width; ++x)
          out[x] = secondMethod ? source[x] < settings.secondMethodSegmentationLevel
                                : source[x] > settings.coherenceThreshold;
      },
      [&](int y, const int32_t* counts) {
        const int protection = settings.singularPointProtectionRadius;
        bool pointNearRow = false;
        for (const SingularPoint& point : singularPoints) {
          const int64_t dy = y - point.y;
          pointNearRow |= dy * dy < static_cast<int64_t>(protection) * protection;
        }
        if (!pointNearRow) {
          // No protected disc reaches this row: the count alone decides, without
          // a branch, so the loop vectorises. A row's strengths fit 32 bits.
          uint8_t* row = &directions.pixels[static_cast<size_t>(y) * width];
          const uint8_t* rowStrength = &strength[static_cast<size_t>(y) * width];
          uint32_t rowSum = 0, rowForeground = 0;
          for (int x = 0; x < width; ++x) {
            const uint32_t isForeground = counts[x] > needed;
            rowSum += rowStrength[x] * isForeground;
            rowForeground += isForeground;
            const uint8_t cleared = row[x] & kDirectionBits;
            row[x] = static_cast<uint8_t>(cleared | (kBackgroundBit & (isForeground - 1)));
          }
          strengthSum += rowSum;
          foreground += rowForeground;
          return;
        }
        for (int x = 0; x < width; ++x) {
          size_t index = static_cast<size_t>(y) * width + x;
          bool isForeground =
              counts[x] > needed || NearSingularPoint(singularPoints, x, y, settings.singularPointProtectionRadius);
          if (isForeground) {
            strengthSum += strength[index];
            ++foreground;
            directions.pixels[index] &= kDirectionBits;
          } else {
            directions.pixels[index] |= kBackgroundBit;
          }
        }
      });
  if (foreground == 0) return secondMethod ? 255 : 0;
  return static_cast<int>(strengthSum / foreground);
}

}  // namespace kvr::engine
