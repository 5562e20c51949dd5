/*
 * Finds cores and deltas in two stages. FindSingularCandidates scans the block field, reads an
 * inner ring of 8 and an outer ring of 12 blocks around each block, and keeps the block when
 * PoincareIndex gives both rings the same non-zero sign. RefineSingularPoints merges touching
 * candidates into groups and drops groups that are mixed or unclassified. It then moves each
 * remaining group to the pixel of greatest DisagreementScore on the per-pixel directions, first
 * inside the group's blocks and then within 16 pixels of that pixel. SingularDirection finally
 * gives the point its full-circle direction.
 */
#include "sdk/engine/preprocessing/singular_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/line_drawing.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

// Gives the distance between two full-circle directions taken the short way round. For example, 10
// and 230 differ by 220, which folds to 20.
int CircularDistance240(int a, int b) {
  int difference = std::abs(a - b) % kFullCircleSteps;
  return difference > kHalfCircleSteps ? kFullCircleSteps - difference : difference;
}

// Rings walked clockwise on screen from the upper-left cell, as (dx, dy).
constexpr int kInnerRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
constexpr int kOuterRing[12][2] = {{-1, -2}, {0, -2}, {1, -2}, {2, -1}, {2, 0},  {2, 1},
                                   {1, 2},   {0, 2},  {-1, 2}, {-2, 1}, {-2, 0}, {-2, -1}};

// Fails on the first cell without a direction, meaning a value at or above the half circle. A
// block whose ring has a hole is therefore skipped. Callers keep the block two cells inside the
// field, so every offset stays in bounds.
template <size_t N>
bool ReadRing(const BlockField& field, int bx, int by, const int (&ring)[N][2], int* values) {
  for (size_t i = 0; i < N; ++i) {
    int value = field.at(bx + ring[i][0], by + ring[i][1]);
    if (value >= kHalfCircleSteps) return false;
    values[i] = value;
  }
  return true;
}

int Sign(int value) { return (value > 0) - (value < 0); }

int DirectionAt(const GreyImage& directions, int x, int y) { return directions.at(x, y) & kDirectionBits; }

// For each centre direction, what a direction byte's low seven bits add to
// its disagreement: the folded difference, or nothing for "no direction".
using DisagreementTable = std::array<std::array<uint8_t, kDirectionBits + 1>, kHalfCircleSteps>;

// Only values below the half circle are filled in. Entries for the other low-seven-bit values stay
// zero in the value-initialised table, so pixels without a direction add nothing.
DisagreementTable BuildDisagreements() {
  DisagreementTable table{};
  for (int centre = 0; centre < kHalfCircleSteps; ++centre)
    for (int value = 0; value < kHalfCircleSteps; ++value)
      table[centre][value] = static_cast<uint8_t>(FoldedHalfCircleDifference(value, centre));
  return table;
}

// How much the directions around (x, y) disagree with its own; the window
// is clipped to the image.
int DisagreementScore(const GreyImage& directions, int x, int y, int radius) {
  static const DisagreementTable disagreements = BuildDisagreements();
  int centre = DirectionAt(directions, x, y);
  // A centre without a direction scores -1, which is below any real score, so it can never become
  // the best pixel.
  if (centre >= kHalfCircleSteps) return -1;
  const std::array<uint8_t, kDirectionBits + 1>& added = disagreements[centre];
  const int left = std::max(x - radius, 0), right = std::min(x + radius, directions.width - 1);
  const int top = std::max(y - radius, 0), bottom = std::min(y + radius, directions.height - 1);
  int score = 0;
  for (int ny = top; ny <= bottom; ++ny) {
    const uint8_t* row = &directions.pixels[static_cast<size_t>(ny) * directions.width];
    for (int nx = left; nx <= right; ++nx) score += added[row[nx] & kDirectionBits];
  }
  return score;
}

// The direction from the centre to the circle pixel whose line to the centre
// runs most nearly along the ridge directions it crosses.
int SingularDirection(const GreyImage& directions, int cx, int cy, int radius) {
  constexpr double kPi = 3.14159265358979323846;
  int bestSum = 60, bestCount = 1;
  int bestDirection = 0;
  // haveBest makes the first circle point the best whatever the start values above are.
  bool haveBest = false;
  int lastX = cx - 1, lastY = cy - 1;
  for (int step = 0; step < kFullCircleSteps; ++step) {
    double angle = step * kDegreesPerStep * kPi / 180.0;
    int px = cx + static_cast<int>(std::lround(radius * std::cos(angle)));
    int py = cy + static_cast<int>(std::lround(radius * std::sin(angle)));
    // At small radii, neighbouring steps round to the same pixel, so consecutive repeats are
    // skipped.
    if (px == lastX && py == lastY) continue;
    lastX = px;
    lastY = py;
    int lineDirection = DirectionBetween(cx, cy, px, py);
    // Reduces the line's full-circle direction to the half circle so that it compares with ridge
    // directions, which have no sense of travel.
    int lineReading = lineDirection % kHalfCircleSteps;
    int sum = 0, count = 0;
    StepAlongLine(cx, cy, px, py, LongerDelta(cx, cy, px, py) + 1, [&](int x, int y) {
      if (!directions.contains(x, y)) return;
      int value = DirectionAt(directions, x, y);
      if (value >= kHalfCircleSteps) return;
      sum += FoldedHalfCircleDifference(value, lineReading);
      ++count;
    });
    // A line with no usable pixel scores a mean of 60, half of the half circle.
    if (count == 0) {
      sum = 60;
      count = 1;
    }
    // Compare means exactly: sum / count < bestSum / bestCount.
    if (!haveBest || static_cast<int64_t>(sum) * bestCount < static_cast<int64_t>(bestSum) * count) {
      haveBest = true;
      bestSum = sum;
      bestCount = count;
      bestDirection = lineDirection;
    }
  }
  // The result is a full-circle direction, so it keeps the sense of travel away from the centre.
  return bestDirection;
}

}  // namespace

// Each ring value is an axis, so it can be read as plain or as plain plus half a circle. The
// reading nearer the previous one is taken, the signed step is wrapped into the half circle either
// way, and the steps are summed and counted in half turns. For example, the ring 0,15,…,105 starts
// from 105, reads 0 as 120 and 15 as 135, and so on. Eight steps of 15 make 120, which is index 1.
int PoincareIndex(const int* ringDirections, int count) {
  int previous = ringDirections[count - 1];
  int total = 0;
  for (int i = 0; i < count; ++i) {
    int plain = ringDirections[i];
    int turned = plain + kHalfCircleSteps;
    int plainDistance = CircularDistance240(plain, previous);
    int turnedDistance = CircularDistance240(turned, previous);
    // If both readings are equally near, the turn has no sign, and the whole ring gives 0.
    if (plainDistance == turnedDistance) return 0;
    int reading = plainDistance < turnedDistance ? plain : turned;
    int step = reading - previous;
    if (step > kHalfCircleSteps) step -= kFullCircleSteps;
    if (step < -kHalfCircleSteps) step += kFullCircleSteps;
    total += step;
    previous = reading;
  }
  // Integer division truncates toward zero, so a total short of a half turn gives 0.
  return total / kHalfCircleSteps;
}

std::vector<SingularCandidate> FindSingularCandidates(const BlockField& field) {
  std::vector<SingularCandidate> candidates;
  for (int by = 2; by + 2 < field.height; ++by)
    for (int bx = 2; bx + 2 < field.width; ++bx) {
      int inner[8], outer[12];
      if (!ReadRing(field, bx, by, kInnerRing, inner) || !ReadRing(field, bx, by, kOuterRing, outer)) continue;
      int innerIndex = PoincareIndex(inner, 8);
      int outerIndex = PoincareIndex(outer, 12);
      // The outer index must be non-zero and the inner index must have the same sign. An inner
      // index of 0 therefore rejects the block.
      if (outerIndex == 0 || Sign(innerIndex) != Sign(outerIndex)) continue;
      // Other outer indexes are kept as kind 0 here and are dropped by RefineSingularPoints.
      int kind = outerIndex == 1 ? 1 : outerIndex == 2 ? 2 : outerIndex == -1 ? 3 : 0;
      candidates.push_back({bx, by, kind});
    }
  return candidates;
}

std::vector<SingularPoint> RefineSingularPoints(const std::vector<SingularCandidate>& candidates,
                                                const GreyImage& directions, const EngineContext& settings) {
  std::vector<SingularPoint> points;
  // Every candidate already placed in a group is marked, including candidates in dropped groups,
  // so each candidate belongs to exactly one group.
  std::vector<bool> grouped(candidates.size(), false);
  const int scoreRadius = settings.singularPointRefinementRadius;
  for (size_t first = 0; first < candidates.size(); ++first) {
    if (grouped[first]) continue;
    std::vector<size_t> group{first};
    grouped[first] = true;
    // Grows the group to its connected component. A squared distance below 4 joins touching
    // blocks, diagonals included: (1,1) gives 2, while (2,0) gives 4 and does not join. Passes
    // repeat until one adds nothing, because a candidate may touch only a later addition.
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t other = 0; other < candidates.size(); ++other) {
        if (grouped[other]) continue;
        for (size_t member : group) {
          int dx = candidates[other].blockX - candidates[member].blockX;
          int dy = candidates[other].blockY - candidates[member].blockY;
          if (dx * dx + dy * dy < 4) {
            group.push_back(other);
            grouped[other] = true;
            grew = true;
            break;
          }
        }
      }
    }
    const int kind = candidates[first].kind;
    bool sameKind = true;
    for (size_t member : group) sameKind = sameKind && candidates[member].kind == kind;
    // A record holds only the three Poincare classes.
    if (!sameKind || kind == 0) continue;

    // Best pixel over the members' blocks, first maximum in scan order.
    int minX = directions.width, minY = directions.height, maxX = -1, maxY = -1;
    for (size_t member : group) {
      minX = std::min(minX, candidates[member].blockX * kBlockSide);
      minY = std::min(minY, candidates[member].blockY * kBlockSide);
      maxX = std::max(maxX, candidates[member].blockX * kBlockSide + kBlockSide - 1);
      maxY = std::max(maxY, candidates[member].blockY * kBlockSide + kBlockSide - 1);
    }
    // The bounding box can include blocks outside the group, for example in an L of three blocks.
    // Only pixels inside member blocks are scored.
    auto inGroupBlock = [&](int x, int y) {
      for (size_t member : group)
        if (x / kBlockSide == candidates[member].blockX && y / kBlockSide == candidates[member].blockY) return true;
      return false;
    };
    int bestScore = -1, bestX = -1, bestY = -1;
    for (int y = minY; y <= maxY; ++y)
      for (int x = minX; x <= maxX; ++x) {
        if (!inGroupBlock(x, y)) continue;
        int score = DisagreementScore(directions, x, y, scoreRadius);
        if (score > bestScore) {
          bestScore = score;
          bestX = x;
          bestY = y;
        }
      }
    // None of the group's pixels had a direction, so the group gives no point.
    if (bestX < 0) continue;
    const int centreX = bestX, centreY = bestY;
    // A second search over a 33 by 33 window around the first maximum, clipped to the image and
    // not limited to the group's blocks. A pixel must tie or beat the first score. Among ties, the
    // pixel earliest in scan order wins.
    for (int y = centreY - 16; y <= centreY + 16; ++y)
      for (int x = centreX - 16; x <= centreX + 16; ++x) {
        if (!directions.contains(x, y)) continue;
        int score = DisagreementScore(directions, x, y, scoreRadius);
        if (score > bestScore || (score == bestScore && (y < bestY || (y == bestY && x < bestX)))) {
          bestScore = score;
          bestX = x;
          bestY = y;
        }
      }
    SingularPoint point;
    point.x = bestX;
    point.y = bestY;
    point.kind = kind;
    point.direction =
        static_cast<uint8_t>(SingularDirection(directions, bestX, bestY, settings.singularPointDirectionRadius));
    points.push_back(point);
  }
  return points;
}

}  // namespace kvr::engine
