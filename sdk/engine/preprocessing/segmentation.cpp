/*
 * Marks each pixel of `directions` as foreground or background and returns the mean strength of
 * the foreground. Reliable pixels are counted with a sliding window. addRow adds or removes one
 * strength row's 0/1 flags in running column counts as the window moves down. RowWindowSums turns
 * the column counts into per-pixel window counts. markRow then sets or clears bit 7 row by row
 * while adding up strength. The body is compiled plain and for AVX2 and AVX-512, and
 * SegmentForeground runs the widest copy LanesInUse allows.
 */
#include "sdk/engine/preprocessing/segmentation.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/wide_lanes.h"

namespace kvr::engine {

// The test is strict, so a pixel exactly `radius` away is not near. Squares are taken in 64 bits
// so that large coordinates or radii cannot overflow.
bool NearSingularPoint(const std::vector<SingularPoint>& points, int x, int y, int radius) {
  for (const SingularPoint& point : points) {
    int64_t dx = x - point.x;
    int64_t dy = y - point.y;
    if (dx * dx + dy * dy < static_cast<int64_t>(radius) * radius) return true;
  }
  return false;
}

namespace {

// 1 where low < value < high. Restricted pointers so the loop vectorises.
// The helpers are always inlined, so that the copies compiled for wider
// lanes widen them too.
__attribute__((always_inline)) inline void CountRow(const uint8_t* __restrict values, int width, int low, int high,
                                                    int32_t* __restrict out) {
  // The bitwise & of the two comparisons keeps the loop free of branches. With low -1 and high set
  // to the level it counts values below the level. With high 256 only the lower bound matters,
  // because a byte never reaches 256.
  for (int x = 0; x < width; ++x) out[x] = (values[x] > low) & (values[x] < high);
}

// A row no protected disc reaches: the count alone decides, without a
// branch. A row's strengths fit 32 bits.
__attribute__((always_inline)) inline void MarkRowByCount(const int32_t* __restrict counts,
                                                          const uint8_t* __restrict strength, int width, int64_t needed,
                                                          uint8_t* __restrict directions, uint32_t& sum,
                                                          uint32_t& foreground) {
  // No count exceeds the largest 32-bit value, so the clamp keeps every comparison.
  const int32_t threshold = static_cast<int32_t>(std::min<int64_t>(needed, INT32_MAX));
  uint32_t rowSum = 0, rowForeground = 0;
  for (int x = 0; x < width; ++x) {
    const uint32_t isForeground = counts[x] > threshold;
    rowSum += strength[x] * isForeground;
    rowForeground += isForeground;
    // isForeground - 1 is 0 for foreground and all ones otherwise. The mask therefore keeps the
    // direction bits and sets kBackgroundBit only on background pixels.
    directions[x] = static_cast<uint8_t>((directions[x] & kDirectionBits) | (kBackgroundBit & (isForeground - 1)));
  }
  sum = rowSum;
  foreground = rowForeground;
}

__attribute__((always_inline)) inline int SegmentForegroundBody(const std::vector<uint8_t>& strength,
                                                                const std::vector<SingularPoint>& singularPoints,
                                                                const EngineContext& settings, GreyImage& directions) {
  const int width = directions.width;
  const int height = directions.height;
  const bool secondMethod = settings.secondOrientationMethod != 0;
  // A radius r gives a (2r+1)-square window. For example, r 6 makes needed 169 / 2 = 84, so a
  // pixel needs at least 85 reliable pixels to be foreground.
  const int radius = settings.segmentationRadius;
  // The full window size even near the edges, so the finger must really fill
  // the clipped window there.
  const int64_t needed = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1) / 2;

  int64_t strengthSum = 0, foreground = 0;
  // Reliable pixels counted over the window row by row: column counts, then
  // the window counts along the row. Pixel counts of any window of an image
  // fit 31 bits.
  std::vector<int32_t> rowCounts(width);
  std::vector<uint32_t> columns(width, 0), windowCounts(width);
  RowWindowSums rowSums(width, radius);
  // Adds or subtracts one strength row's reliability flags in the running column counts. A
  // subtraction only removes a row that was added earlier, so the unsigned counts never wrap.
  auto addRow = [&](int row, bool subtract) {
    const uint8_t* source = &strength[static_cast<size_t>(row) * width];
    if (secondMethod)
      CountRow(source, width, -1, settings.secondMethodSegmentationLevel, rowCounts.data());
    else
      CountRow(source, width, settings.coherenceThreshold, 256, rowCounts.data());
    uint32_t* __restrict counts = columns.data();
    const int32_t* __restrict values = rowCounts.data();
    if (subtract)
      for (int x = 0; x < width; ++x) counts[x] -= static_cast<uint32_t>(values[x]);
    else
      for (int x = 0; x < width; ++x) counts[x] += static_cast<uint32_t>(values[x]);
  };
  // Decides the background bit for row y from its window counts and adds the row's foreground
  // pixels to the running totals.
  auto markRow = [&](int y, const int32_t* counts) {
    const int protection = settings.singularPointProtectionRadius;
    bool pointNearRow = false;
    for (const SingularPoint& point : singularPoints) {
      const int64_t dy = y - point.y;
      pointNearRow |= dy * dy < static_cast<int64_t>(protection) * protection;
    }
    // No point has |dy| below the protection radius, so no protection disc reaches this row. The
    // count alone decides, and the branch-free helper handles the whole row.
    if (!pointNearRow) {
      const size_t start = static_cast<size_t>(y) * width;
      uint32_t rowSum = 0, rowForeground = 0;
      MarkRowByCount(counts, &strength[start], width, needed, &directions.pixels[start], rowSum, rowForeground);
      strengthSum += rowSum;
      foreground += rowForeground;
      return;
    }
    // Some point is close in y, so each pixel is also tested against the discs. Pixels near a
    // singular point stay foreground whatever their count.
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
  };
  // Primes the columns with rows 0..radius, which form the window of row 0. Rows above the image
  // contribute nothing.
  for (int row = 0; row <= radius && row < height; ++row) addRow(row, false);
  for (int y = 0; y < height; ++y) {
    // Slides the window one row down by adding its new bottom row and dropping the row that left
    // at the top. For example, radius 6 at y 7 adds row 13 and removes row 0.
    if (y > 0) {
      if (y + radius < height) addRow(y + radius, false);
      if (y - radius - 1 >= 0) addRow(y - radius - 1, true);
    }
    rowSums.Compute(columns.data(), windowCounts.data());
    // Window counts fit 31 bits, so reading them as int32 keeps their values.
    markRow(y, reinterpret_cast<const int32_t*>(windowCounts.data()));
  }
  // An empty foreground gives 255 for unreliability and 0 for coherence, the least reliable end of
  // each scale. Otherwise the result is the truncated integer mean.
  if (foreground == 0) return secondMethod ? 255 : 0;
  return static_cast<int>(strengthSum / foreground);
}

#if KVR_WIDE_LANES
// The same body under an AVX2 target. Because the helpers are always inlined, their loops are
// widened here as well.
__attribute__((target("avx2"))) int SegmentForegroundAvx2(const std::vector<uint8_t>& strength,
                                                          const std::vector<SingularPoint>& singularPoints,
                                                          const EngineContext& settings, GreyImage& directions) {
  return SegmentForegroundBody(strength, singularPoints, settings, directions);
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) int SegmentForegroundAvx512(
    const std::vector<uint8_t>& strength, const std::vector<SingularPoint>& singularPoints,
    const EngineContext& settings, GreyImage& directions) {
  return SegmentForegroundBody(strength, singularPoints, settings, directions);
}
#endif

}  // namespace

int SegmentForeground(const std::vector<uint8_t>& strength, const std::vector<SingularPoint>& singularPoints,
                      const EngineContext& settings, GreyImage& directions) {
#if KVR_WIDE_LANES
  // Tries the widest copy first. Every copy runs the same body.
  if (WidestLanesAvailable()) return SegmentForegroundAvx512(strength, singularPoints, settings, directions);
  if (WideLanesAvailable()) return SegmentForegroundAvx2(strength, singularPoints, settings, directions);
#endif
  return SegmentForegroundBody(strength, singularPoints, settings, directions);
}

}  // namespace kvr::engine
