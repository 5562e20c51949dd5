/*
 * Builds the pair tables the matcher compares. Every pair of minutiae whose odd distance lies in
 * the rule's range is described by that distance, the joining line's direction and each minutia's
 * angle against that line. Pairs are collected in list order, counting-sorted by distance,
 * optionally cut to a budget and, for a reference, stored in both orders. They are then bucketed
 * by first angle, and each bucket stays in distance order. The same pass records the bounding-box
 * centre and which optional features at least half the minutiae carry.
 */
#include "sdk/engine/matching/pair_table.h"

#include <algorithm>

#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {
namespace {

// Odd distances are at most 255.
constexpr int kDistanceSlots = 256;

// Negative budgets become 0 and odd ones drop to the even number below, so 7 becomes 6.
int EvenBudget(int32_t budget) { return std::max(budget, 0) & ~1; }

// The line direction is folded to a half circle, so both orders of a pair share it. The double
// modulo keeps the angles in 0..239. Example: first at (100,100) with direction 0 and second at
// (130,100) with direction 60 give forward 0 and backward 120, so the angles are 0 and 60.
MinutiaPair DescribePair(const FeatureRecord& record, int i, int j, int distance) {
  const Minutia& first = record.minutiae[i];
  const Minutia& second = record.minutiae[j];
  const int forward = DirectionBetween(first.x, first.y, second.x, second.y);
  const int backward = DirectionBetween(second.x, second.y, first.x, first.y);
  MinutiaPair pair;
  pair.distance = distance;
  pair.first = static_cast<uint16_t>(i);
  pair.second = static_cast<uint16_t>(j);
  pair.lineDirection = static_cast<uint8_t>(forward % kHalfCircleSteps);
  pair.firstAngle = static_cast<uint8_t>(((forward - first.direction) % kAngleSteps + kAngleSteps) % kAngleSteps);
  pair.secondAngle = static_cast<uint8_t>(((backward - second.direction) % kAngleSteps + kAngleSteps) % kAngleSteps);
  return pair;
}

// Distance and line direction read the same from either end, so only the indices and angles trade
// places.
MinutiaPair Swapped(const MinutiaPair& pair) {
  MinutiaPair swapped = pair;
  std::swap(swapped.first, swapped.second);
  std::swap(swapped.firstAngle, swapped.secondAngle);
  return swapped;
}

void DescribeRecord(const FeatureRecord& record, PairTable& table) {
  const int count = record.minutiaCount;
  int kinds = 0, deviations = 0, densities = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < count; ++i) {
    const Minutia& m = record.minutiae[i];
    kinds += m.kind != kKindUnknown;
    deviations += m.deviation != kNoValue;
    densities += m.density != kNoValue;
    // The bounding box is seeded from the first minutia; an empty record leaves the centre at (0,
    // 0).
    if (i == 0 || m.x < minX) minX = m.x;
    if (i == 0 || m.x > maxX) maxX = m.x;
    if (i == 0 || m.y < minY) minY = m.y;
    if (i == 0 || m.y > maxY) maxY = m.y;
  }
  table.centreX = (minX + maxX) / 2;
  table.centreY = (minY + maxY) / 2;
  // A feature counts as present when at least half the minutiae carry it: 2 of 3 passes (4 >= 3),
  // while 1 of 3 does not.
  table.hasKinds = 2 * kinds >= count;
  table.hasDeviation = 2 * deviations >= count;
  table.hasDensity = 2 * densities >= count;
  table.hasField = record.field.width != 0 && record.field.height != 0;
  table.hasClarity = record.clarity != kNoValue;
}

}  // namespace

PairTableRule ReferencePairRule(const MatchSettings& settings) {
  PairTableRule rule;
  rule.lowestDistance = settings.minimumPairDistance;
  rule.highestDistance = settings.maximumPairDistance;
  rule.storeTwice = true;
  rule.alternativeScoring = settings.alternativePairScoring;
  if (settings.alternativePairScoring) {
    rule.highestDistance -= 1;
    // Each kept reference pair yields two entries, so half the even budget is kept: 7 gives 3
    // pairs and 6 entries.
    rule.keepLimit = EvenBudget(settings.referencePairBudget) / 2;
  }
  return rule;
}

PairTableRule CandidatePairRule(const MatchSettings& settings, int32_t referenceLargestDistance) {
  PairTableRule rule;
  rule.lowestDistance = settings.minimumPairDistance;
  rule.alternativeScoring = settings.alternativePairScoring;
  if (settings.alternativePairScoring) {
    // The reference's largest distance already carries the +1 of alternative scoring, so
    // candidates are capped at the longest kept reference pair.
    rule.highestDistance = referenceLargestDistance - 1;
    rule.lowestDistance += 1;
    rule.collectLimit = EvenBudget(settings.candidatePairBudget);
    rule.keepLimit = rule.collectLimit;
  } else {
    // A candidate pair longer than any reference pair plus the tolerance can never match.
    rule.highestDistance = std::min<int64_t>(
        static_cast<int64_t>(referenceLargestDistance) + settings.distanceTolerance, settings.maximumPairDistance);
  }
  return rule;
}

void BuildPairTable(const FeatureRecord& record, const PairTableRule& rule, PairTable& table) {
  DescribeRecord(record, table);

  // Collect in list order.
  std::vector<MinutiaPair> found;
  const int count = record.minutiaCount;
  bool full = false;
  for (int i = 0; i < count && !full; ++i) {
    for (int j = i + 1; j < count; ++j) {
      const Minutia& a = record.minutiae[i];
      const Minutia& b = record.minutiae[j];
      const int distance = OddDistance(a.x, a.y, b.x, b.y);
      if (distance < rule.lowestDistance || distance > rule.highestDistance) continue;
      // Only in-range pairs count toward the limit, and reaching it stops the outer loop too. A
      // budget therefore favours pairs of early minutiae, not short pairs.
      if (rule.collectLimit >= 0 && static_cast<int>(found.size()) >= rule.collectLimit) {
        full = true;
        break;
      }
      found.push_back(DescribePair(record, i, j, distance));
    }
  }

  // Counting sort by distance; within one distance the later find goes first.
  std::array<int32_t, kDistanceSlots + 1> slotStart{};
  for (const MinutiaPair& pair : found) ++slotStart[pair.distance + 1];
  for (int d = 0; d < kDistanceSlots; ++d) slotStart[d + 1] += slotStart[d];
  std::vector<MinutiaPair> sorted(found.size());
  // Walking backwards while each slot fills forwards puts the later of two equal-distance finds
  // first.
  for (auto it = found.rbegin(); it != found.rend(); ++it) sorted[slotStart[it->distance]++] = *it;
  // Because the list is already sorted, the cut keeps the shortest pairs.
  if (rule.keepLimit >= 0 && static_cast<int>(sorted.size()) > rule.keepLimit) sorted.resize(rule.keepLimit);

  std::vector<MinutiaPair> ordered;
  ordered.reserve(sorted.size() * (rule.storeTwice ? 2 : 1));
  for (const MinutiaPair& pair : sorted) {
    ordered.push_back(pair);
    if (rule.storeTwice) ordered.push_back(Swapped(pair));
  }

  // Example: a lone 21-long pair gives 21, or 22 under alternative scoring. With nothing kept, the
  // plain rule reports the range's low end.
  if (sorted.empty()) {
    table.largestDistance = rule.alternativeScoring ? 0 : rule.lowestDistance;
  } else {
    table.largestDistance = sorted.back().distance + (rule.alternativeScoring ? 1 : 0);
  }

  // Stable distribution over the bucket lists keeps each list in distance order.
  table.bucketStart.fill(0);
  for (const MinutiaPair& pair : ordered) ++table.bucketStart[pair.firstAngle + 1];
  for (int a = 0; a < kAngleSteps; ++a) table.bucketStart[a + 1] += table.bucketStart[a];
  std::array<int32_t, kAngleSteps> next{};
  std::copy(table.bucketStart.begin(), table.bucketStart.end() - 1, next.begin());
  // Entries are rewritten in full, so one table can be rebuilt under another rule.
  table.entries.assign(ordered.size(), MinutiaPair{});
  for (const MinutiaPair& pair : ordered) table.entries[next[pair.firstAngle]++] = pair;
}

}  // namespace kvr::engine
