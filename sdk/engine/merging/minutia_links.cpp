/*
 * Turns the pair tables of the two directed matches between captures X and Y into one-to-one links
 * and conflicts, and merges linked minutiae. BuildLinkList reads forward pairs as (reference,
 * candidate) and flips backward pairs, so both are (x, y). It keeps each pair once and sets aside
 * every pair that shares a minutia with another. Reversed swaps the sides for use from Y, and
 * MeanOfMinutiae averages the minutiae a link names.
 */
#include "sdk/engine/merging/minutia_links.h"

#include <algorithm>

#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

bool Contains(const std::vector<MinutiaLink>& list, const MinutiaLink& link) {
  return std::find(list.begin(), list.end(), link) != list.end();
}

// Two links conflict when they use the same X minutia or the same Y minutia.
bool SharesMinutia(const MinutiaLink& a, const MinutiaLink& b) { return a.first == b.first || a.second == b.second; }

}  // namespace

LinkList BuildLinkList(const MatchDetails& forward, const MatchDetails& backward) {
  std::vector<MinutiaLink> joined;
  for (int k = 0; k < forward.pairCount; ++k) {
    const MinutiaLink link{forward.referenceIndex[k], forward.candidateIndex[k]};
    if (!Contains(joined, link)) joined.push_back(link);
  }
  for (int k = 0; k < backward.pairCount; ++k) {
    // The backward match had Y as reference, so its candidate index is the X side.
    const MinutiaLink link{backward.candidateIndex[k], backward.referenceIndex[k]};
    if (!Contains(joined, link)) joined.push_back(link);
  }

  // First pass: pairs that share a minutia with another pair of the list.
  std::vector<bool> conflicting(joined.size(), false);
  for (size_t i = 0; i < joined.size(); ++i) {
    for (size_t j = 0; j < joined.size(); ++j) {
      if (i != j && SharesMinutia(joined[i], joined[j])) conflicting[i] = true;
    }
  }
  // Second pass: pairs that share a minutia with a conflicting pair.
  std::vector<bool> moved = conflicting;
  for (size_t i = 0; i < joined.size(); ++i) {
    if (conflicting[i]) continue;
    for (size_t j = 0; j < joined.size(); ++j) {
      if (conflicting[j] && SharesMinutia(joined[i], joined[j])) moved[i] = true;
    }
  }
  LinkList list;
  // Both lists keep the joined order: forward pairs first, then backward pairs that were new.
  for (size_t i = 0; i < joined.size(); ++i) (moved[i] ? list.conflicts : list.links).push_back(joined[i]);
  return list;
}

LinkList Reversed(const LinkList& list) {
  LinkList reversed;
  for (const MinutiaLink& link : list.links) reversed.links.emplace_back(link.second, link.first);
  for (const MinutiaLink& link : list.conflicts) reversed.conflicts.emplace_back(link.second, link.first);
  return reversed;
}

// Expects at least one minutia; callers here pass two or three.
Minutia MeanOfMinutiae(const std::vector<Minutia>& minutiae) {
  const int count = static_cast<int>(minutiae.size());
  int sumX = 0, sumY = 0, sumDeviation = 0, sumDensity = 0, endings = 0, bifurcations = 0;
  int lowest = 239, highest = 0;
  for (const Minutia& m : minutiae) {
    sumX += m.x;
    sumY += m.y;
    sumDeviation += m.deviation;
    sumDensity += m.density;
    endings += m.kind == kRidgeEnding;
    bifurcations += m.kind == kBifurcation;
    lowest = std::min<int>(lowest, m.direction);
    highest = std::max<int>(highest, m.direction);
  }
  Minutia mean;
  // Means truncate, so x values 10 and 13 give 11.
  mean.x = sumX / count;
  mean.y = sumY / count;
  mean.deviation = static_cast<uint8_t>(sumDeviation / count);
  mean.density = static_cast<uint8_t>(sumDensity / count);
  // Bifurcations need a strict majority: a tie with endings gives an ending, and kKindUnknown
  // results only when neither kind occurs.
  mean.kind = bifurcations > endings ? kBifurcation : (endings > 0 ? kRidgeEnding : kKindUnknown);
  // A spread under the half circle is averaged plainly, so 10 and 129 give 69.
  if (highest - lowest < kHalfCircleSteps) {
    int sum = 0;
    for (const Minutia& m : minutiae) sum += m.direction;
    mean.direction = static_cast<uint8_t>(sum / count);
  } else {
    // Directions on both sides of 0: average them as -120..119.
    int sum = 0;
    for (const Minutia& m : minutiae)
      sum += m.direction >= kHalfCircleSteps ? m.direction - kFullCircleSteps : m.direction;
    // Division truncates toward zero and the double modulo brings negatives back: 230 and 6 become
    // -10 and 6, with sum -4 and mean -2, stored as 238.
    mean.direction = static_cast<uint8_t>(((sum / count) % kFullCircleSteps + kFullCircleSteps) % kFullCircleSteps);
  }
  return mean;
}

}  // namespace kvr::engine
