/*
 * Holds three filters that mark false minutiae by setting their direction to kNoValue, and
 * CompactMinutiae, which then erases the marked ones. ExtractMinutiae runs them in a fixed order:
 * crowding, facing pairs, border, then one compaction. RemoveFacingPairs and RemoveBorderMinutiae
 * skip entries that are already marked. RemoveCrowdedMinutiae does not look at earlier marks, so a
 * marked minutia still counts as a neighbour.
 */
#include "sdk/engine/minutiae/minutia_filters.h"

#include <algorithm>
#include <cstdlib>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

void RemoveCrowdedMinutiae(std::vector<Minutia>& minutiae, const EngineContext& settings) {
  // Counts include minutiae already removed, so the result does not depend
  // on the order.
  std::vector<bool> crowded(minutiae.size(), false);
  // Every pair is checked, so the cost grows with the square of the count. A minutia is crowded
  // when more than crowdingCount others lie closer than crowdingDistance. With the default
  // settings, six neighbours crowd a minutia and five do not.
  for (size_t i = 0; i < minutiae.size(); ++i) {
    int neighbours = 0;
    for (size_t j = 0; j < minutiae.size(); ++j) {
      if (i != j && OddDistance(minutiae[i].x, minutiae[i].y, minutiae[j].x, minutiae[j].y) < settings.crowdingDistance)
        ++neighbours;
    }
    crowded[i] = neighbours > settings.crowdingCount;
  }
  for (size_t i = 0; i < minutiae.size(); ++i)
    if (crowded[i]) minutiae[i].direction = kNoValue;
}

// Each ordered pair is visited. Once a pair is marked, both members are skipped in every later
// visit.
void RemoveFacingPairs(std::vector<Minutia>& minutiae, const EngineContext& settings) {
  for (size_t i = 0; i < minutiae.size(); ++i)
    for (size_t j = 0; j < minutiae.size(); ++j) {
      Minutia& a = minutiae[i];
      Minutia& b = minutiae[j];
      if (i == j || a.direction == kNoValue || b.direction == kNoValue) continue;
      int distance = OddDistance(a.x, a.y, b.x, b.y);
      bool bothForks = a.kind == kBifurcation && b.kind == kBifurcation;
      // Any kinds qualify below closePairDistance. Two forks also qualify below the wider
      // bifurcationPairDistance. Distances come from OddDistance, so a gap of 2 counts as 3.
      if (!(distance < settings.closePairDistance || (bothForks && distance < settings.bifurcationPairDistance)))
        continue;
      // The added kFullCircleSteps keeps the remainder non-negative when b's direction is the
      // larger. The turn is opposite when it lies within the tolerance of half a circle.
      int turn = ((a.direction - b.direction) % kFullCircleSteps + kFullCircleSteps) % kFullCircleSteps;
      if (std::abs(turn - kHalfCircleSteps) < settings.oppositeDirectionTolerance) {
        a.direction = kNoValue;
        b.direction = kNoValue;
      }
    }
}

// A minutia stays only if the whole square of side 2 * half + 1 around it fits in the image and
// none of its cells has the background bit set. One background cell anywhere in that square
// removes it.
void RemoveBorderMinutiae(std::vector<Minutia>& minutiae, const GreyImage& directions, const EngineContext& settings) {
  const int half = settings.borderDistance;
  for (Minutia& minutia : minutiae) {
    if (minutia.direction == kNoValue) continue;
    bool keep = minutia.x - half >= 0 && minutia.y - half >= 0 && minutia.x + half < directions.width &&
                minutia.y + half < directions.height;
    for (int y = minutia.y - half; keep && y <= minutia.y + half; ++y)
      for (int x = minutia.x - half; keep && x <= minutia.x + half; ++x) keep = !(directions.at(x, y) & kBackgroundBit);
    if (!keep) minutia.direction = kNoValue;
  }
}

void CompactMinutiae(std::vector<Minutia>& minutiae) {
  // remove_if keeps the relative order of the minutiae that stay.
  minutiae.erase(std::remove_if(minutiae.begin(), minutiae.end(),
                                [](const Minutia& minutia) { return minutia.direction == kNoValue; }),
                 minutiae.end());
}

}  // namespace kvr::engine
