#include "sdk/engine/matching/matcher.h"

#include <algorithm>
#include <cstdlib>

#include "sdk/engine/matching/correspondence_resolution.h"
#include "sdk/engine/matching/record_transform.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/template/angle_units.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

constexpr int kTranslationOrigin = 2048;
constexpr int kCorrespondenceGrowth = 500;
constexpr int kRotationWindow = 4;  // smoothing bins on each side
constexpr int64_t kPerMille = 1000;

// A pair similarity before its factors: distance agreement counts double,
// each of the two angle agreements once, less a floor that drops the weakest.
constexpr int64_t kDistanceAgreementWeight = 20;
constexpr int64_t kAngleAgreementWeight = 10;
constexpr int64_t kSimilarityFloor = 10;
// The alternative rule starts from this share (per mille) of the two
// tolerances and subtracts the odd length of the (distance, angle, angle) miss.
constexpr int64_t kAlternativeToleranceShare = 600;

// The alternative rotation refinement: bins this far around the peak count,
// and only those with more votes than this and above half the peak.
constexpr int kAlternativeRotationReach = 10;
constexpr int64_t kAlternativeRotationMinimumVotes = 20;

// Shift votes: a window of bins below and above each bin, the bins every
// window stays inside, and how far the alternative rule widens the range.
constexpr int kShiftWindowBelow = 5;
constexpr int kShiftWindowAbove = 5;
constexpr int kAlternativeShiftWindowAbove = 4;
constexpr int kFirstShiftBin = 5;
constexpr int kLastShiftBin = 4090;
constexpr int kAlternativeShiftMarginBelow = 10;
constexpr int kAlternativeShiftMarginAbove = 9;

// Clarity: records whose clarity differs by no more than this lose nothing.
constexpr int kClarityGrace = 14;
constexpr int kClarityScale = 255;

int WrapAngle(int value) { return ((value % kAngleSteps) + kAngleSteps) % kAngleSteps; }

struct Tolerances {
  int distance;  // E
  int angle;     // T
};

struct Multipliers {
  int64_t minutiae;         // m1
  int64_t fieldAndClarity;  // m2
};

Multipliers ChooseMultipliers(const MatchSettings& settings, const PairTable& reference, const PairTable& candidate) {
  if (!settings.applyMultipliers) return {kPerMille, kPerMille};
  const int k = settings.useMinutiaKinds && reference.hasKinds && candidate.hasKinds;
  const int d = settings.useDeviation && reference.hasDeviation && candidate.hasDeviation;
  const int n = settings.useDensity && reference.hasDensity && candidate.hasDensity;
  const int f = settings.useOrientationFields && reference.hasField && candidate.hasField;
  const int q = settings.useClarity && reference.hasClarity && candidate.hasClarity;
  return {settings.availabilityMultipliers[4 * k + 2 * d + n], settings.fieldClarityMultipliers[2 * f + q]};
}

// Scales a similarity sum by the pair counts of both tables so that records
// with many pairs do not score higher just for that, then applies m1.
int64_t StageScore(const MatchSettings& settings, int64_t sum, int64_t referenceEntries, int64_t candidateEntries,
                   int64_t m1) {
  const int64_t j = settings.pairCountNormaliser;
  int64_t h = sum;
  if (settings.alternativePairScoring) {
    h = 2 * j < referenceEntries ? h * j * 4 / referenceEntries : 2 * h;
  } else {
    const int64_t byReference = 2 * j < referenceEntries ? h * j * 2 / referenceEntries : h;
    if (j < candidateEntries) h = h * j / candidateEntries;
    h += byReference;
  }
  return (m1 * h + kPerMille / 2) / kPerMille;
}

// Sum over the runs sharing a reference pair of the best similarity in each run.
int64_t BestPerReferencePair(const std::vector<PairCorrespondence>& list) {
  int64_t sum = 0;
  for (size_t start = 0; start < list.size();) {
    int best = 0;
    size_t end = start;
    for (; end < list.size() && list[end].referencePair == list[start].referencePair; ++end) {
      best = std::max<int>(best, list[end].similarity);
    }
    sum += best;
    start = end;
  }
  return sum;
}

void Record(std::vector<PairCorrespondence>& list, const PairCorrespondence& correspondence) {
  if (list.size() == list.capacity()) list.reserve(list.capacity() + kCorrespondenceGrowth);
  list.push_back(correspondence);
}

bool AllKindsKnown(const Minutia& a, const Minutia& b, const Minutia& c, const Minutia& d) {
  return a.kind != kKindUnknown && b.kind != kKindUnknown && c.kind != kKindUnknown && d.kind != kKindUnknown;
}

bool AllHave(uint8_t Minutia::*field, const Minutia& a, const Minutia& b, const Minutia& c, const Minutia& d) {
  return a.*field != kNoValue && b.*field != kNoValue && c.*field != kNoValue && d.*field != kNoValue;
}

// The two pairs' agreement in length (r) and in the angles p (of the pair
// directions) and u (of the second minutiae), before any factor.
int64_t BaseSimilarity(const MatchSettings& settings, const Tolerances& tolerance, int r, int p, int u) {
  const int e = tolerance.distance;
  const int t = tolerance.angle;
  if (settings.alternativePairScoring) {
    return static_cast<int64_t>(settings.distanceTolerance + settings.angleTolerance) * kAlternativeToleranceShare /
               kPerMille -
           OddDistance3(r, p, u);
  }
  return kDistanceAgreementWeight * (e - r + 1) / (e + 1) + kAngleAgreementWeight * (t - u + 1) / (t + 1) +
         kAngleAgreementWeight * (t - p + 1) / (t + 1) - kSimilarityFloor;
}

// Scales the base similarity s > 0 of a reference pair (l) and a candidate
// pair (q) by what their minutiae agree on: kinds, deviation, density. False
// when the deviation or density factor leaves nothing of the pair.
bool ApplyMinutiaFactors(const MatchSettings& settings, const Minutia& lFirst, const Minutia& lSecond,
                         const Minutia& qFirst, const Minutia& qSecond, int64_t& s) {
  if (settings.useMinutiaKinds && AllKindsKnown(lFirst, lSecond, qFirst, qSecond) && lFirst.kind == qFirst.kind &&
      lSecond.kind == qSecond.kind) {
    s = (s * settings.sameKindBonus + kPerMille / 2) / kPerMille;
  }
  if (settings.useDeviation && AllHave(&Minutia::deviation, lFirst, lSecond, qFirst, qSecond)) {
    const int64_t deviationScale = static_cast<int64_t>(settings.deviationTolerance) * settings.deviationTolerance;
    const int64_t a = std::max(0, settings.deviationTolerance - std::abs(lFirst.deviation - qFirst.deviation));
    const int64_t b = std::max(0, settings.deviationTolerance - std::abs(lSecond.deviation - qSecond.deviation));
    // A zero tolerance admits no difference at all (and must not divide by zero).
    s = deviationScale > 0 ? b * a * s / deviationScale : 0;
    if (s == 0) return false;
  }
  if (settings.useDensity && AllHave(&Minutia::density, lFirst, lSecond, qFirst, qSecond)) {
    const int64_t z = std::max(0, std::abs(lFirst.density - qFirst.density) +
                                      std::abs(lSecond.density - qSecond.density) - settings.densityAllowance);
    s = settings.densityRange > 0 ? std::max<int64_t>(0, settings.densityRange - z) * s / settings.densityRange : 0;
    if (s == 0) return false;
  }
  return true;
}

// Step 2: every reference pair against the candidate pairs of nearby buckets.
int64_t CollectCorrespondences(const MatchSettings& settings, const Tolerances& tolerance,
                               const FeatureRecord& reference, const PairTable& referencePairs,
                               const FeatureRecord& candidate, const PairTable& candidatePairs, MatchScratch& scratch) {
  const int e = tolerance.distance;
  const int t = tolerance.angle;
  scratch.correspondences.clear();
  scratch.rotationHistogram.fill(0);
  int64_t bestSum = 0;
  for (int i = 0; i < kAngleSteps; ++i) {
    for (int li = referencePairs.bucketStart[i]; li < referencePairs.bucketStart[i + 1]; ++li) {
      const MinutiaPair& l = referencePairs.entries[li];
      const Minutia& lFirst = reference.minutiae[l.first];
      const Minutia& lSecond = reference.minutiae[l.second];
      int best = 0;
      for (int offset = -t; offset <= t; ++offset) {
        const int j = WrapAngle(i + offset);
        const int p = FoldedFullCircleDifference(i, j);
        for (int qi = candidatePairs.bucketStart[j]; qi < candidatePairs.bucketStart[j + 1]; ++qi) {
          const MinutiaPair& q = candidatePairs.entries[qi];
          if (q.distance < l.distance - e) continue;
          if (q.distance > l.distance + e) break;
          const int r = std::abs(l.distance - q.distance);
          const int u = FoldedFullCircleDifference(l.secondAngle, q.secondAngle);
          if (u > t) continue;
          int64_t s = BaseSimilarity(settings, tolerance, r, p, u);
          if (s <= 0) continue;
          const Minutia& qFirst = candidate.minutiae[q.first];
          const Minutia& qSecond = candidate.minutiae[q.second];
          if (!ApplyMinutiaFactors(settings, lFirst, lSecond, qFirst, qSecond, s)) continue;
          Record(scratch.correspondences, {li, qi, static_cast<uint8_t>(s & 0xFF)});
          scratch.rotationHistogram[WrapAngle(lFirst.direction - qFirst.direction)] += static_cast<int32_t>(s);
          scratch.rotationHistogram[WrapAngle(lSecond.direction - qSecond.direction)] += static_cast<int32_t>(s);
          best = std::max<int>(best, static_cast<int>(s));
        }
      }
      bestSum += best;
    }
  }
  return bestSum;
}

// Step 4: the allowed rotation with the most smoothed votes.
int ChooseRotation(const MatchSettings& settings, const std::array<int32_t, kAngleSteps>& histogram,
                   const AllowedRotations& allowed) {
  std::array<int64_t, kAngleSteps> smoothed{};
  for (int r = 0; r < kAngleSteps; ++r) {
    for (int k = -kRotationWindow; k <= kRotationWindow; ++k) smoothed[r] += histogram[WrapAngle(r + k)];
  }
  // A box window turns a lone spike into a plateau of equal sums; the raw
  // votes break such ties so that the spike itself is chosen, not the
  // plateau's lowest bin.
  int chosen = 0;
  for (int r = 1; r < kAngleSteps; ++r) {
    if (!allowed[r]) continue;
    if (smoothed[r] > smoothed[chosen] || (smoothed[r] == smoothed[chosen] && histogram[r] > histogram[chosen])) {
      chosen = r;
    }
  }
  if (!settings.alternativePairScoring) {
    // The window sum only locates the peak: every bin within four of a spike
    // shares the spike's votes, so a few stray votes would pick any of them.
    // The centre of the raw votes under the window is the rotation.
    int64_t votes = 0, weightedOffset = 0;
    for (int offset = -kRotationWindow; offset <= kRotationWindow; ++offset) {
      const int64_t value = histogram[WrapAngle(chosen + offset)];
      votes += value;
      weightedOffset += value * offset;
    }
    if (votes == 0) return chosen;
    const int centre = WrapAngle(chosen + static_cast<int>(DivideRoundingHalfAway(weightedOffset, votes)));
    return allowed[centre] ? centre : chosen;
  }
  // Refine to the weighted centre of the peak; weights are doubled to stay
  // in integers. Without a qualifying bin the peak itself is kept.
  const int64_t peak = smoothed[chosen];
  int64_t weightSum = 0, weightedOffset = 0;
  for (int offset = -kAlternativeRotationReach; offset <= kAlternativeRotationReach; ++offset) {
    const int64_t value = smoothed[WrapAngle(chosen + offset)];
    if (value > kAlternativeRotationMinimumVotes && 2 * value > peak) {
      weightSum += 2 * value - peak;
      weightedOffset += (2 * value - peak) * offset;
    }
  }
  if (weightSum == 0) return chosen;
  return WrapAngle(chosen + static_cast<int>(DivideRoundingHalfAway(weightedOffset, weightSum)));
}

// Step 7 for one axis: the densest window of shift votes.
int ChooseShift(const MatchSettings& settings, const std::array<int32_t, kTranslationBins>& histogram) {
  int lowest = -1, highest = -1;
  for (int b = 0; b < kTranslationBins; ++b) {
    if (histogram[b] != 0) {
      if (lowest < 0) lowest = b;
      highest = b;
    }
  }
  if (lowest < 0) return 0;
  const bool alternative = settings.alternativePairScoring;
  if (alternative) {
    lowest -= kAlternativeShiftMarginBelow;
    highest += kAlternativeShiftMarginAbove;
  }
  lowest = std::clamp(lowest, kFirstShiftBin, kLastShiftBin);
  highest = std::clamp(highest, kFirstShiftBin, kLastShiftBin);
  const int above = alternative ? kAlternativeShiftWindowAbove : kShiftWindowAbove;
  std::array<int64_t, kTranslationBins + 1> prefix{};
  for (int b = 0; b < kTranslationBins; ++b) prefix[b + 1] = prefix[b] + histogram[b];
  auto windowSum = [&](int b) {
    const int from = std::max(b - kShiftWindowBelow, lowest);
    const int to = std::min(b + above, highest);
    return from > to ? 0 : prefix[to + 1] - prefix[from];
  };
  int peak = kTranslationOrigin;
  int64_t peakSum = 0;
  // As for the rotation, the raw votes break ties between equal window sums.
  for (int b = lowest; b <= highest; ++b) {
    const int64_t sum = windowSum(b);
    if (sum > peakSum || (sum == peakSum && sum > 0 && histogram[b] > histogram[peak])) {
      peakSum = sum;
      peak = b;
    }
  }
  if (!alternative && peakSum > 0) {
    // As for the rotation: the centre of the raw votes under the peak window.
    int64_t weightSum = 0, weighted = 0;
    for (int b = std::max(peak - kShiftWindowBelow, lowest); b <= std::min(peak + above, highest); ++b) {
      weightSum += histogram[b];
      weighted += static_cast<int64_t>(histogram[b]) * b;
    }
    peak = static_cast<int>(DivideRoundingHalfAway(weighted, weightSum));
  }
  if (alternative && peakSum > 0) {
    int64_t weightSum = 0, weighted = 0;
    for (int b = std::max(peak - kAlternativeShiftMarginBelow, lowest);
         b <= std::min(peak + kAlternativeShiftMarginAbove, highest); ++b) {
      const int64_t sum = windowSum(b);
      if (3 * sum > 2 * peakSum) {
        weightSum += sum;
        weighted += sum * b;
      }
    }
    peak = static_cast<int>(DivideRoundingHalfAway(weighted, weightSum));
  }
  return peak - kTranslationOrigin;
}

bool WithinBox(const Minutia& a, const Minutia& b, int tolerance) {
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance;
}

void ListPair(MatchDetails& details, int referenceIndex, int candidateIndex) {
  for (int k = 0; k < details.pairCount; ++k) {
    if (details.referenceIndex[k] == referenceIndex && details.candidateIndex[k] == candidateIndex) return;
  }
  if (details.pairCount >= kMaxDetailPairs) return;
  details.referenceIndex[details.pairCount] = static_cast<uint16_t>(referenceIndex);
  details.candidateIndex[details.pairCount] = static_cast<uint16_t>(candidateIndex);
  ++details.pairCount;
}

// Step 3: turns the candidate's pairs and record by the chosen rotation.
void TurnCandidate(const MatchSettings& settings, int rotation, FeatureRecord& candidate, PairTable& candidatePairs) {
  for (MinutiaPair& pair : candidatePairs.entries) {
    pair.lineDirection = static_cast<uint8_t>(WrapAngle(pair.lineDirection + rotation) % kHalfCircleSteps);
  }
  TurnRecord(candidate, rotation, candidatePairs.centreX, candidatePairs.centreY, settings.useOrientationFields);
}

// Steps 5 and 6: correspondences whose two endpoints agree on a shift vote for
// it; only they stay (all stay with the alternative rule).
void VoteForShifts(const MatchSettings& settings, const Tolerances& tolerance, const FeatureRecord& reference,
                   const PairTable& referencePairs, const FeatureRecord& candidate, const PairTable& candidatePairs,
                   MatchScratch& scratch) {
  scratch.translationX.fill(0);
  scratch.translationY.fill(0);
  std::vector<PairCorrespondence> consistent;
  consistent.reserve(scratch.correspondences.size());
  for (const PairCorrespondence& c : scratch.correspondences) {
    const MinutiaPair& l = referencePairs.entries[c.referencePair];
    const MinutiaPair& q = candidatePairs.entries[c.candidatePair];
    bool votes = false;
    if (FoldedHalfCircleDifference(l.lineDirection, q.lineDirection) <= tolerance.angle) {
      const Minutia& lFirst = reference.minutiae[l.first];
      const Minutia& lSecond = reference.minutiae[l.second];
      const Minutia& qFirst = candidate.minutiae[q.first];
      const Minutia& qSecond = candidate.minutiae[q.second];
      const int firstX = lFirst.x - qFirst.x, firstY = lFirst.y - qFirst.y;
      const int secondX = lSecond.x - qSecond.x, secondY = lSecond.y - qSecond.y;
      votes = std::abs(firstX - secondX) <= tolerance.distance && std::abs(firstY - secondY) <= tolerance.distance &&
              std::abs(firstX) < kTranslationOrigin && std::abs(firstY) < kTranslationOrigin &&
              std::abs(secondX) < kTranslationOrigin && std::abs(secondY) < kTranslationOrigin;
      if (votes) {
        scratch.translationX[(firstX + secondX) / 2 + kTranslationOrigin] += c.similarity;
        scratch.translationY[(firstY + secondY) / 2 + kTranslationOrigin] += c.similarity;
      }
    }
    if (votes || settings.alternativePairScoring) consistent.push_back(c);
  }
  scratch.correspondences.swap(consistent);
}

// Step 8: the correspondences that, after the shift, also agree in position.
std::vector<PairCorrespondence> PlacedCorrespondences(const Tolerances& tolerance, const FeatureRecord& reference,
                                                      const PairTable& referencePairs, const FeatureRecord& candidate,
                                                      const PairTable& candidatePairs,
                                                      const std::vector<PairCorrespondence>& correspondences) {
  std::vector<PairCorrespondence> placed;
  for (const PairCorrespondence& c : correspondences) {
    const MinutiaPair& l = referencePairs.entries[c.referencePair];
    const MinutiaPair& q = candidatePairs.entries[c.candidatePair];
    if (WithinBox(reference.minutiae[l.first], candidate.minutiae[q.first], tolerance.distance) &&
        WithinBox(reference.minutiae[l.second], candidate.minutiae[q.second], tolerance.distance)) {
      placed.push_back(c);
    }
  }
  return placed;
}

// Step 10: the stage score of the kept correspondences scaled by the
// orientation fields' agreement, the clarities' agreement and m2.
int64_t FinalScore(const MatchSettings& settings, int64_t stageScore, const Multipliers& multipliers,
                   const FeatureRecord& reference, const FeatureRecord& candidate) {
  int64_t h3 = stageScore;
  if (settings.useOrientationFields) {
    const FieldSimilarity field = OrientationFieldSimilarity(reference.field, candidate.field);
    h3 = h3 * field.numerator / field.denominator;
  }
  if (settings.useClarity) {
    const int difference = std::abs(reference.clarity - candidate.clarity);
    const int factor = difference > kClarityGrace ? kClarityScale - difference : kClarityScale;
    h3 = h3 * factor / kClarityScale;
  }
  return (multipliers.fieldAndClarity * h3 + kPerMille / 2) / kPerMille;
}

void FillDetails(int64_t score, int threshold, int rotation, int shiftX, int shiftY,
                 const std::vector<PairCorrespondence>& kept, const PairTable& referencePairs,
                 const PairTable& candidatePairs, MatchDetails& details) {
  details.score = static_cast<int32_t>(score);
  details.rotation = rotation;
  details.shiftX = shiftX;
  details.shiftY = shiftY;
  // A rejected match confirms no minutia pairs.
  if (score < threshold) return;
  for (const PairCorrespondence& c : kept) {
    const MinutiaPair& l = referencePairs.entries[c.referencePair];
    const MinutiaPair& q = candidatePairs.entries[c.candidatePair];
    ListPair(details, l.first, q.first);
    ListPair(details, l.second, q.second);
  }
}

}  // namespace

int MatchRecords(const MatchSettings& settings, const FeatureRecord& reference, const PairTable& referencePairs,
                 FeatureRecord& candidate, PairTable& candidatePairs, const AllowedRotations& allowedRotations,
                 int threshold, MatchScratch& scratch, MatchDetails* details) {
  if (details != nullptr) details->ClearHeader();
  Tolerances tolerance{settings.distanceTolerance, settings.angleTolerance};
  if (settings.alternativePairScoring) {
    --tolerance.distance;
    --tolerance.angle;
  }
  BuildPairTable(candidate, CandidatePairRule(settings, referencePairs.largestDistance), candidatePairs);
  const Multipliers multipliers = ChooseMultipliers(settings, referencePairs, candidatePairs);
  const int64_t referenceEntries = static_cast<int64_t>(referencePairs.entries.size());
  const int64_t candidateEntries = static_cast<int64_t>(candidatePairs.entries.size());
  auto stage = [&](int64_t sum) {
    return StageScore(settings, sum, referenceEntries, candidateEntries, multipliers.minutiae);
  };

  // Pair similarities; an early exit when even the best pairs score too low.
  const int64_t firstSum =
      CollectCorrespondences(settings, tolerance, reference, referencePairs, candidate, candidatePairs, scratch);
  if (stage(firstSum) < threshold) return 0;

  const int rotation = ChooseRotation(settings, scratch.rotationHistogram, allowedRotations);
  TurnCandidate(settings, rotation, candidate, candidatePairs);

  VoteForShifts(settings, tolerance, reference, referencePairs, candidate, candidatePairs, scratch);
  if (stage(BestPerReferencePair(scratch.correspondences)) < threshold) return 0;

  const int shiftX = ChooseShift(settings, scratch.translationX);
  const int shiftY = ChooseShift(settings, scratch.translationY);
  ShiftRecord(candidate, shiftX, shiftY);

  const std::vector<PairCorrespondence> kept = ResolveOneToOne(
      PlacedCorrespondences(tolerance, reference, referencePairs, candidate, candidatePairs, scratch.correspondences),
      settings.correspondenceMethod, static_cast<int>(candidatePairs.entries.size()));
  int64_t finalSum = 0;
  for (const PairCorrespondence& c : kept) finalSum += c.similarity;
  int64_t score = FinalScore(settings, stage(finalSum), multipliers, reference, candidate);
  if (score < threshold) score = 0;

  if (details != nullptr)
    FillDetails(score, threshold, rotation, shiftX, shiftY, kept, referencePairs, candidatePairs, *details);
  return static_cast<int>(score);
}

int PrepareReference(const MatchSettings& settings, int rotationTolerance, const uint8_t* referenceTemplate,
                     MatchWorkspace& workspace) {
  if (referenceTemplate == nullptr) return kEngineNullPointer;
  const int read = ReadTemplate(referenceTemplate, kMaxTemplateSize, workspace.reference);
  if (read < 0) return read;
  workspace.allowedRotations = AllowedRotationsFor(rotationTolerance);
  BuildPairTable(workspace.reference, ReferencePairRule(settings), workspace.referencePairs);
  return kEngineOk;
}

int MatchCandidateTemplate(const MatchSettings& settings, MatchWorkspace& workspace, const uint8_t* candidateTemplate,
                           int threshold, MatchDetails* details) {
  if (candidateTemplate == nullptr) return kEngineNullPointer;
  const int read = ReadTemplate(candidateTemplate, kMaxTemplateSize, workspace.candidate);
  if (read < 0) return read;

  int score = 0;
  if (settings.scaleSearch && settings.scaleSearchStep > 0) {
    MatchDetails trial;
    bool first = true;
    for (int scaleY = settings.scaleSearchStart; scaleY <= settings.scaleSearchEnd;
         scaleY += settings.scaleSearchStep) {
      for (int scaleX = settings.scaleSearchStart; scaleX <= settings.scaleSearchEnd;
           scaleX += settings.scaleSearchStep) {
        workspace.working = workspace.candidate;
        ScaleMinutiae(workspace.working, scaleX, scaleY);
        const int trialScore = MatchRecords(settings, workspace.reference, workspace.referencePairs, workspace.working,
                                            workspace.candidatePairs, workspace.allowedRotations, threshold,
                                            workspace.scratch, details != nullptr ? &trial : nullptr);
        if (first || trialScore > score) {
          score = trialScore;
          if (details != nullptr) *details = trial;
          first = false;
        }
      }
    }
  } else {
    workspace.working = workspace.candidate;
    score = MatchRecords(settings, workspace.reference, workspace.referencePairs, workspace.working,
                         workspace.candidatePairs, workspace.allowedRotations, threshold, workspace.scratch, details);
  }

  if (settings.matchBothDirections) {
    // The candidate as reference, the reference as candidate.
    BuildPairTable(workspace.candidate, ReferencePairRule(settings), workspace.secondReferencePairs);
    workspace.secondCandidate = workspace.reference;
    const int reverse =
        MatchRecords(settings, workspace.candidate, workspace.secondReferencePairs, workspace.secondCandidate,
                     workspace.candidatePairs, workspace.allowedRotations, threshold, workspace.scratch, nullptr);
    score = (score + reverse) / 2;
  }
  return score;
}

int ScoreToResult(bool returnRawScore, int score, int threshold) {
  if (returnRawScore) return score;
  return score >= threshold ? kEngineOk : kEngineNoMatch;
}

}  // namespace kvr::engine
