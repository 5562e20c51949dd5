/*
 * Bridges short gaps between ridge endings on a one-pixel-wide skeleton. Rows are scanned for
 * foreground endings, and each one gets a direction by tracing into its own ridge. A square of
 * bridgingSearchRadius around it is then searched for another ending. The first ending whose gap
 * crosses no ridge and whose ridges both point away from the gap by at least bridgingMinimumAngle
 * is joined with a straight line. Tracing and drawing change the skeleton, so the row's marks are
 * recomputed after every ending.
 */
#include "sdk/engine/minutiae/gap_bridging.h"

#include <algorithm>

#include "sdk/engine/minutiae/skeleton_tracing.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/line_drawing.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

// Direction from an ending into its own ridge, or -1 when the ridge is too
// short to tell.
int DirectionIntoRidge(GreyImage& skeleton, PixelPosition ending, const EngineContext& settings) {
  // Tracing clears the pixels it walks, so they are set back to kRidge before the result is
  // judged.
  RidgeTrace trace = TraceFromEnding(skeleton, ending, settings.bridgingTraceLength);
  SetPixels(skeleton, trace.cleared, kRidge);
  if (trace.steps < settings.bridgingMinimumTrace) return -1;
  return DirectionBetween(ending.x, ending.y, trace.last.x, trace.last.y);
}

bool GapIsClear(const GreyImage& skeleton, PixelPosition from, PixelPosition to) {
  const int length = LongerDelta(from.x, from.y, to.x, to.y);
  bool clear = true;
  int index = 0;
  StepAlongLine(from.x, from.y, to.x, to.y, length + 1, [&](int x, int y) {
    // Both ends are ridge pixels themselves, so only the interior points of the line decide
    // whether the gap is clear.
    bool endpoint = index == 0 || index == length;
    ++index;
    if (!endpoint && skeleton.at(x, y) == kRidge) clear = false;
  });
  return clear;
}

}  // namespace

void BridgeRidgeGaps(GreyImage& skeleton, const GreyImage& directions, const EngineContext& settings) {
  const int width = skeleton.width;
  const int height = skeleton.height;
  const int radius = settings.bridgingSearchRadius;
  const int minimumAngle = settings.bridgingMinimumAngle;
  const int firstColumn = 1, finalColumn = width - 2;
  std::vector<uint8_t> marks(static_cast<size_t>(std::max(width, 0)) + 8, 0);
  // Rows 1 to height − 2 and columns 1 to width − 2 keep each pixel's 3 × 3 neighbourhood inside
  // the image.
  for (int y = 1; y + 1 < height && firstColumn <= finalColumn; ++y) {
    MarkCrossings(skeleton, directions, y, firstColumn, finalColumn, kLineEnds, marks.data());
    for (int x = NextMark(marks.data(), firstColumn, finalColumn); x <= finalColumn;
         x = NextMark(marks.data(), x + 1, finalColumn)) {
      const PixelPosition first{x, y};
      const int ownDirection = DirectionIntoRidge(skeleton, first, settings);
      // Read the rest of the row as it is now: bridges drawn earlier in the
      // row count (and tracing puts back what it cleared).
      auto remarkRest = [&] {
        if (x < finalColumn) MarkCrossings(skeleton, directions, y, x + 1, finalColumn, kLineEnds, marks.data());
      };
      if (ownDirection < 0) {
        remarkRest();
        continue;
      }
      bool bridged = false;
      const int lastColumn = std::min(width - 2, x + radius);
      for (int sy = std::max(1, y - radius); sy <= std::min(height - 2, y + radius) && !bridged; ++sy)
        for (int sx = std::max(1, x - radius); sx <= lastColumn && !bridged; ++sx) {
          const uint8_t* searched = &skeleton.pixels[static_cast<size_t>(sy) * width];
          while (sx + 7 <= lastColumn && !HasRidgeAmongEight(searched + sx)) sx += 8;
          if (sx > lastColumn) break;
          const PixelPosition second{sx, sy};
          // The candidate must be an ending (crossing number 1) other than the starting pixel; its
          // background bit is not checked here.
          if (second == first || skeleton.at(sx, sy) != kRidge || CrossingNumber(skeleton, sx, sy) != 1) continue;
          if (!GapIsClear(skeleton, first, second)) continue;
          const int gapDirection = DirectionBetween(x, y, sx, sy);
          // ownDirection points back into the first ridge, so a gap running along that ridge is
          // rejected.
          if (FoldedFullCircleDifference(gapDirection, ownDirection) < minimumAngle) continue;
          const int otherDirection = DirectionIntoRidge(skeleton, second, settings);
          if (otherDirection < 0) continue;
          // The second ridge is compared with the gap seen from its own end, i.e. the gap
          // direction turned by half a circle.
          if (FoldedFullCircleDifference(otherDirection, (gapDirection + kHalfCircleSteps) % kFullCircleSteps) <
              minimumAngle)
            continue;
          // Paints `length` steps from the first ending; the final pixel is the second ending,
          // which is already ridge.
          StepAlongLine(x, y, sx, sy, LongerDelta(x, y, sx, sy), [&](int px, int py) { skeleton.at(px, py) = kRidge; });
          // Stops both search loops, so each ending gets at most one bridge.
          bridged = true;
        }
      remarkRest();
    }
  }
}

}  // namespace kvr::engine
