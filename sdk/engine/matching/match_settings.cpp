/*
 * Copies the matcher's tunables from the engine context into a MatchSettings, turning integer
 * switches into booleans and copying the two multiplier arrays whole. It also builds the table of
 * rotation steps the matcher may choose, from a tolerance in angle steps.
 */
#include "sdk/engine/matching/match_settings.h"

#include <algorithm>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

// The copies below take the whole context arrays into settings arrays of 8 and 4 entries, so these
// counts must match or the copy would run past the end or leave entries unset.
static_assert(kAvailabilityMultiplierCount == 8 && kFieldClarityMultiplierCount == 4,
              "multiplier arrays of the context and the settings differ");

MatchSettings MatchSettingsFrom(const EngineContext& context) {
  MatchSettings settings{};
  settings.maximumPairDistance = context.maximumPairDistance;
  settings.minimumPairDistance = context.minimumPairDistance;
  settings.referencePairBudget = context.referencePairBudget;
  settings.candidatePairBudget = context.candidatePairBudget;
  settings.alternativePairScoring = context.alternativePairScoring != 0;
  settings.distanceTolerance = context.distanceTolerance;
  settings.angleTolerance = context.angleTolerance;
  settings.sameKindBonus = context.sameKindBonus;
  settings.deviationTolerance = context.deviationTolerance;
  settings.densityAllowance = context.densityAllowance;
  settings.densityRange = context.densityRange;
  settings.pairCountNormaliser = context.pairCountNormaliser;
  settings.applyMultipliers = context.applyMultipliers != 0;
  std::copy(std::begin(context.availabilityMultipliers), std::end(context.availabilityMultipliers),
            settings.availabilityMultipliers.begin());
  std::copy(std::begin(context.fieldClarityMultipliers), std::end(context.fieldClarityMultipliers),
            settings.fieldClarityMultipliers.begin());
  settings.correspondenceMethod = context.correspondenceMethod;
  // Only the value 1 turns this on, where the other switches accept any nonzero value.
  settings.matchBothDirections = context.matchBothDirections == 1;
  settings.scaleSearch = context.scaleSearch != 0;
  settings.scaleSearchStart = context.scaleSearchStart;
  settings.scaleSearchEnd = context.scaleSearchEnd;
  settings.scaleSearchStep = context.scaleSearchStep;
  settings.useMinutiaKinds = context.useMinutiaKinds != 0;
  settings.useDeviation = context.useDeviation != 0;
  settings.useDensity = context.useDensity != 0;
  settings.useOrientationFields = context.useOrientationFields != 0;
  settings.useClarity = context.useClarity != 0;
  return settings;
}

AllowedRotations AllowedRotationsFor(int tolerance) {
  // A negative tolerance allows only rotation 0, and 120 or more allows every step. For t = 3,
  // steps 0..3 and 237..239 are allowed, which is 7 rotations.
  const int t = std::clamp(tolerance, 0, kHalfCircleSteps);
  AllowedRotations flags{};
  for (int r = 0; r < kFullCircleSteps; ++r) flags[r] = (r <= t || r >= kFullCircleSteps - t) ? 1 : 0;
  return flags;
}

}  // namespace kvr::engine
