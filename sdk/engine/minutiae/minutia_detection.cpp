/*
 * Finds ridge endings and bifurcations on a thinned skeleton row by row and fills in each
 * Minutia's kind, direction, deviation and density. An ending takes its direction from itself to
 * the point reached by tracing its ridge. A fork traces its branches, and BifurcationDirection
 * derives the direction from the first three. Tracing clears pixels and puts them back, so the
 * row's marks are recomputed after each minutia. Scanning stops at kMaxMinutiaCount.
 */
#include "sdk/engine/minutiae/minutia_detection.h"

#include <algorithm>
#include <cstdlib>

#include "sdk/engine/minutiae/skeleton_tracing.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

int EndingDirection(GreyImage& skeleton, PixelPosition ending, const EngineContext& settings) {
  RidgeTrace trace = TraceFromEnding(skeleton, ending, settings.directionTraceLength);
  SetPixels(skeleton, trace.cleared, kRidge);
  // A ridge shorter than endingMinimumRidgeLength steps gives no direction.
  if (trace.steps < settings.endingMinimumRidgeLength) return kNoValue;
  return DirectionBetween(ending.x, ending.y, trace.last.x, trace.last.y);
}

int ForkDirection(GreyImage& skeleton, PixelPosition fork, const EngineContext& settings) {
  BranchRules rules;
  rules.maxSteps = settings.directionTraceLength;
  rules.firstCheckedStep = 4;
  rules.shieldSiblings = true;
  std::vector<Branch> branches = TraceForkBranches(skeleton, fork, rules);
  for (const Branch& branch : branches) SetPixels(skeleton, branch.cleared, kRidge);
  // Fewer than three branches, or any of the first three shorter than
  // bifurcationMinimumBranchLength, gives no direction.
  if (branches.size() < 3) return kNoValue;
  int directions[3];
  for (int i = 0; i < 3; ++i) {
    if (static_cast<int>(branches[i].positions.size()) < settings.bifurcationMinimumBranchLength) return kNoValue;
    directions[i] = branches[i].direction;
  }
  return BifurcationDirection(directions);
}

uint8_t DeviationAround(const GreyImage& directions, int x, int y, int radius) {
  const int own = directions.at(x, y) & kDirectionBits;
  // A value at or above half a circle means the pixel has no direction, and then the deviation is
  // 0.
  if (own >= kHalfCircleSteps) return 0;
  int64_t sum = 0, counted = 0;
  for (int ny = std::max(0, y - radius); ny <= std::min(directions.height - 1, y + radius); ++ny)
    for (int nx = std::max(0, x - radius); nx <= std::min(directions.width - 1, x + radius); ++nx) {
      int value = directions.at(nx, ny) & kDirectionBits;
      if (value >= kHalfCircleSteps) continue;
      sum += FoldedHalfCircleDifference(own, value);
      ++counted;
    }
  // Scaled so that a mean difference of 60 maps to 255; e.g. a sum of 120 over 4 neighbours gives
  // 255 × 120 / 240 = 127.
  return counted == 0 ? 0 : static_cast<uint8_t>(255 * sum / (60 * counted));
}

}  // namespace

int BifurcationDirection(const int branchDirections[3]) {
  // Pairs in tie-break order: (1, 2), (0, 1), (0, 2).
  const int pairs[3][2] = {{1, 2}, {0, 1}, {0, 2}};
  // 121 starts above any folded difference so that the first pair always sets closest; ties keep
  // the earlier pair in the order above.
  int closest = 0, closestDifference = 121, largestDifference = 0;
  for (int p = 0; p < 3; ++p) {
    int difference = FoldedFullCircleDifference(branchDirections[pairs[p][0]], branchDirections[pairs[p][1]]);
    if (difference < closestDifference) {
      closestDifference = difference;
      closest = p;
    }
    largestDifference = std::max(largestDifference, difference);
  }
  // Two identical branches, or branches all within 60 steps of each other, give no clear fork
  // shape.
  if (closestDifference == 0 || largestDifference < 60) return kNoValue;
  const int a = branchDirections[pairs[closest][0]];
  const int b = branchDirections[pairs[closest][1]];
  // Without wrap the plain mean is used, e.g. 10 and 40 give 25; across zero, 10 and
  // kFullCircleSteps − 10 give (kFullCircleSteps − 10 + 10) % kFullCircleSteps = 0.
  if (std::abs(a - b) <= kHalfCircleSteps) return (a + b) / 2;
  return (std::max(a, b) + (kFullCircleSteps - std::abs(a - b)) / 2) % kFullCircleSteps;
}

std::vector<Minutia> DetectMinutiae(GreyImage& skeleton, const GreyImage& directions, const GreyImage& density,
                                    const EngineContext& settings) {
  std::vector<Minutia> minutiae;
  const int width = skeleton.width;
  // A two-pixel margin on every side keeps the neighbourhood reads of tracing inside the image.
  const int first = 2, last = width - 3;
  std::vector<uint8_t> marks(static_cast<size_t>(std::max(width, 0)) + 8, 0);
  for (int y = 2; y + 2 < skeleton.height && first <= last; ++y) {
    MarkCrossings(skeleton, directions, y, first, last, kLineEnds | kForks, marks.data());
    for (int x = NextMark(marks.data(), first, last); x <= last; x = NextMark(marks.data(), x + 1, last)) {
      const int crossingNumber = CrossingNumber(skeleton, x, y);
      Minutia minutia;
      minutia.x = x;
      minutia.y = y;
      // Every marked pixel whose crossing number is not 1 is taken as a bifurcation.
      minutia.kind = crossingNumber == 1 ? kRidgeEnding : kBifurcation;
      minutia.direction = static_cast<uint8_t>(crossingNumber == 1 ? EndingDirection(skeleton, {x, y}, settings)
                                                                   : ForkDirection(skeleton, {x, y}, settings));
      minutia.deviation =
          settings.computeDeviation ? DeviationAround(directions, x, y, settings.deviationRadius) : kNoValue;
      // Density is read only when it is enabled and a density image was given; otherwise kNoValue
      // is stored.
      minutia.density = settings.computeDensity && !density.pixels.empty() ? density.at(x, y) : kNoValue;
      minutiae.push_back(minutia);
      // Returns as soon as the cap is reached, leaving the rest of the image unscanned.
      if (static_cast<int>(minutiae.size()) == kMaxMinutiaCount) return minutiae;
      // Read the rest of the row as it is now, since tracing changes the
      // skeleton (and puts back what it cleared).
      if (x < last) MarkCrossings(skeleton, directions, y, x + 1, last, kLineEnds | kForks, marks.data());
    }
  }
  return minutiae;
}

}  // namespace kvr::engine
