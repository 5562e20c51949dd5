/*
 * Maps numeric tuning-parameter ids to fields of EngineContext through a static table kept in
 * ascending id order, and reads, writes and resets those fields through it. Each entry sets
 * exactly one pointer-to-member: integerField for integer and switch entries, byteField for byte
 * entries, with the other left null. Every accessor branches on which pointer is set.
 * FindParameter locates an entry by binary search. SetParameterByRule adjusts a caller's value by
 * the entry's rule before storing it, while WriteParameterField stores without adjustment.
 * ResetProfileParameters copies a freshly constructed EngineContext's values into every
 * profile-governed entry, and ApplySensorProfile calls it before writing a profile's overrides.
 */
#include "sdk/engine/context/parameter_table.h"

#include <algorithm>
#include <iterator>

namespace kvr::engine {

namespace {

// Sorted by id.
const ParameterDefinition kParameters[] = {
    {10001, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::returnQualityValue, nullptr},
    {10002, ParameterType::kInteger, false, SetRule::kClamp, 0, 3, &EngineContext::writeBackImage, nullptr},
    {10011, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::minimumQuality},
    {10021, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::maximumQuality},
    {10098, ParameterType::kInteger, false, SetRule::kNonNegative, 0, 0, &EngineContext::minimumImageSide, nullptr},
    {10099, ParameterType::kInteger, false, SetRule::kNonNegative, 0, 0, &EngineContext::maximumImageSide, nullptr},
    {10100, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::cropToFinger, nullptr},
    {10101, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::cropThreshold},
    {10210, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::brightMarginFill, nullptr},
    {10211, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::marginBrightnessLevel},
    {10212, ParameterType::kInteger, true, SetRule::kAnyValue, 0, 0, &EngineContext::fillRowNeighbourhood, nullptr},
    {10213, ParameterType::kInteger, true, SetRule::kAnyValue, 0, 0, &EngineContext::fillPercentile, nullptr},
    {10214, ParameterType::kInteger, true, SetRule::kAnyValue, 0, 0, &EngineContext::fillAveragingNeighbourhood,
     nullptr},
    {10301, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::noiseFlattening, nullptr},
    {10302, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::extraInputMean, nullptr},
    {10391, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::extraNormalisedMean, nullptr},
    {10401, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::backgroundMeanRadius, nullptr},
    {10402, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::contrastWindowRadius, nullptr},
    {10500, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::secondOrientationMethod, nullptr},
    {10501, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::pixelOrientationRadius,
     nullptr},
    {10502, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::minimumGradientStrength},
    {10511, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::segmentationRadius, nullptr},
    {10512, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::coherenceThreshold},
    {10513, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::singularPointProtectionRadius,
     nullptr},
    {10521, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::secondMethodBlockStrength},
    {10522, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::secondMethodBlockDensity},
    {10531, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::secondMethodPixelStrength},
    {10532, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr,
     &EngineContext::secondMethodSegmentationLevel},
    {10541, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::singularPointRefinementRadius,
     nullptr},
    {10542, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::singularPointDirectionRadius,
     nullptr},
    {10600, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::adaptiveBinarisation, nullptr},
    {10601, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::ridgeDensityRadius, nullptr},
    {10602, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::densityMapSmoothingRadius,
     nullptr},
    {10701, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::smallBinarisationRadius,
     nullptr},
    {10702, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::mediumBinarisationRadius,
     nullptr},
    {10703, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::largeBinarisationRadius,
     nullptr},
    {10711, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::smallRadiusDensityLevel},
    {10712, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::mediumRadiusDensityLevel},
    {10800, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::ridgeSmoothingVariant, nullptr},
    {10801, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::ridgeSmoothingOrientationRadius,
     nullptr},
    {10802, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::ridgeSmoothingIterations,
     nullptr},
    {10900, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::fourDirectionEstimate, nullptr},
    {10901, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::directionalSmoothingRadius,
     nullptr},
    {10902, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::gradientUpperCoherence},
    {10903, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::gradientLowerCoherence},
    {10904, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::fourDirectionUpperLevel},
    {10905, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::fourDirectionLowerLevel},
    {10911, ParameterType::kInteger, true, SetRule::kClamp, 0, 7, &EngineContext::extraSmoothingPasses, nullptr},
    {10912, ParameterType::kInteger, true, SetRule::kBelowExtraPasses, 0, 7, &EngineContext::baseSmoothingPasses,
     nullptr},
    {11001, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::thinningIterations, nullptr},
    {11101, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::bridgingTraceLength, nullptr},
    {11102, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::bridgingMinimumTrace, nullptr},
    {11103, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::bridgingSearchRadius, nullptr},
    {11104, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::bridgingMinimumAngle},
    {11201, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::branchTraceLength, nullptr},
    {11202, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::branchLevel1},
    {11203, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::branchLevel2},
    {11204, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::branchLevel3},
    {11205, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::branchLevel4},
    {11206, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::branchLevel5},
    {11207, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::shortBranchLength, nullptr},
    {11208, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::branchBridgeLength, nullptr},
    {11209, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::branchLoopLength, nullptr},
    {11210, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::branchSpurLength, nullptr},
    {11211, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::branchAngleTolerance},
    {11301, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::directionTraceLength, nullptr},
    {11302, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::endingMinimumRidgeLength,
     nullptr},
    {11303, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::bifurcationMinimumBranchLength,
     nullptr},
    {11304, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::deviationRadius, nullptr},
    {11401, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::crowdingDistance, nullptr},
    {11402, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::crowdingCount, nullptr},
    {11403, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::closePairDistance, nullptr},
    {11404, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::bifurcationPairDistance,
     nullptr},
    {11405, ParameterType::kByte, true, SetRule::kLowByte, 0, 0, nullptr, &EngineContext::oppositeDirectionTolerance},
    {11406, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::borderDistance, nullptr},
    {19001, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::storeOrientationField, nullptr},
    {19002, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::storeSingularPoints, nullptr},
    {19003, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::computeDeviation, nullptr},
    {19004, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::computeDensity, nullptr},
    {20001, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::returnRawScore, nullptr},
    {20101, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::maximumPairDistance, nullptr},
    {20102, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::minimumPairDistance, nullptr},
    {20111, ParameterType::kInteger, false, SetRule::kNonNegative, 0, 0, &EngineContext::referencePairBudget, nullptr},
    {20112, ParameterType::kInteger, false, SetRule::kNonNegative, 0, 0, &EngineContext::candidatePairBudget, nullptr},
    {20200, ParameterType::kSwitch, true, SetRule::kAnyValue, 0, 0, &EngineContext::alternativePairScoring, nullptr},
    {20201, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::distanceTolerance, nullptr},
    {20202, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::angleTolerance, nullptr},
    {20211, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::sameKindBonus, nullptr},
    {20221, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::deviationTolerance, nullptr},
    {20231, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::densityAllowance, nullptr},
    {20232, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::densityRange, nullptr},
    {20291, ParameterType::kInteger, true, SetRule::kNonNegative, 0, 0, &EngineContext::pairCountNormaliser, nullptr},
    {20300, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::applyMultipliers, nullptr},
    {20401, ParameterType::kInteger, false, SetRule::kClamp, 0, 2, &EngineContext::correspondenceMethod, nullptr},
    {20500, ParameterType::kInteger, false, SetRule::kClamp, 0, 1, &EngineContext::matchBothDirections, nullptr},
    {20501, ParameterType::kInteger, false, SetRule::kNonNegative, 0, 0, &EngineContext::reservedValue20501, nullptr},
    {20502, ParameterType::kInteger, false, SetRule::kNonNegative, 0, 0, &EngineContext::reservedValue20502, nullptr},
    {20600, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::scaleSearch, nullptr},
    {20601, ParameterType::kInteger, false, SetRule::kClamp, 50, 200, &EngineContext::scaleSearchStart, nullptr},
    {20602, ParameterType::kInteger, false, SetRule::kClamp, 50, 200, &EngineContext::scaleSearchEnd, nullptr},
    {20603, ParameterType::kInteger, false, SetRule::kClamp, 1, 100, &EngineContext::scaleSearchStep, nullptr},
    {29001, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::useMinutiaKinds, nullptr},
    {29002, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::useDeviation, nullptr},
    {29003, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::useDensity, nullptr},
    {29004, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::useOrientationFields, nullptr},
    {29005, ParameterType::kSwitch, false, SetRule::kAnyValue, 0, 0, &EngineContext::useClarity, nullptr},
};

// Raises the value to low first, then lowers it to high, so with low above high the result is
// high. For example, ClampToRange(9, 0, 3) gives max(9, 0) = 9 and then min(9, 3) = 3, while
// ClampToRange(-4, 50, 200) gives 50.
int32_t ClampToRange(int32_t value, int32_t low, int32_t high) { return std::min(std::max(value, low), high); }

}  // namespace

// Binary search over kParameters, so the table must stay in ascending id order; an entry inserted
// out of place can make lookups of it or of its neighbours miss.
const ParameterDefinition* FindParameter(int32_t id) {
  // The comparator takes an entry on the left and a bare id on the right, which gives the first
  // entry whose id is not less than the key.
  auto found = std::lower_bound(std::begin(kParameters), std::end(kParameters), id,
                                [](const ParameterDefinition& parameter, int32_t key) { return parameter.id < key; });
  // When the id is absent, lower_bound lands on the next larger id; for example, 10003 lands on
  // 10011. The equality check turns that case into null, and any id above 29005 yields end, which
  // also returns null.
  return (found != std::end(kParameters) && found->id == id) ? found : nullptr;
}

// Reads through whichever member pointer the entry sets. A byte field is widened to 0..255, so a
// byte parameter never reads back negative.
int32_t ReadParameterField(const EngineContext& context, const ParameterDefinition& parameter) {
  if (parameter.byteField != nullptr) return context.*parameter.byteField;
  // Every non-byte entry sets integerField, covering both the integer and the switch types.
  return context.*parameter.integerField;
}

// Stores the value without any set rule. A byte field still keeps only the low 8 bits because of
// the mask: 300 (0x12C) becomes 44, and -1 becomes 255.
void WriteParameterField(EngineContext& context, const ParameterDefinition& parameter, int32_t value) {
  if (parameter.byteField != nullptr) {
    context.*parameter.byteField = static_cast<uint8_t>(value & 0xFF);
  } else {
    context.*parameter.integerField = value;
  }
}

// Adjusts the value by the entry's rule and then hands it to WriteParameterField, so every case
// ends in the same store. No rule rejects a value, which is why the function returns nothing.
void SetParameterByRule(EngineContext& context, const ParameterDefinition& parameter, int32_t value) {
  switch (parameter.rule) {
    // Switch and plain integer values pass through unchanged here.
    case SetRule::kAnyValue:
    case SetRule::kLowByte:  // the byte field keeps the low 8 bits
      break;
    case SetRule::kNonNegative:
      // Negative values become 0; for example, -5 stores 0 and 12 stores 12.
      value = std::max(value, 0);
      break;
    case SetRule::kClamp:
      // Uses the entry's own bounds: 0..3 for 10002, 0..7 for 10911, 0..2 for 20401, 50..200 for
      // 20601 and 20602, and 1..100 for 20603. For example, 250 sent to 20601 stores 200.
      value = ClampToRange(value, parameter.low, parameter.high);
      break;
    case SetRule::kBelowExtraPasses:
      // The upper bound uses extraSmoothingPasses as stored at the moment of the call, so the
      // result depends on call order; setting 10911 afterwards leaves the stored base count as it
      // was. With high 7 and 3 extra passes, 6 is stored as 4 and -2 as 0.
      value = ClampToRange(value, 0, parameter.high - context.extraSmoothingPasses);
      break;
  }
  WriteParameterField(context, parameter, value);
}

// Defaults come from EngineContext's own initialisers rather than from the table. Entries whose
// resetByProfile is false keep their current values; these include 10001, 10002, 19001..19004,
// 20111, 20112 and 20401.
void ResetProfileParameters(EngineContext& context) {
  // A fresh default object is built on each call and is only read from.
  const EngineContext defaults;
  for (const ParameterDefinition& parameter : kParameters) {
    // Uses WriteParameterField, so defaults are copied as they are, without passing through the
    // set rules.
    if (parameter.resetByProfile) WriteParameterField(context, parameter, ReadParameterField(defaults, parameter));
  }
}

}  // namespace kvr::engine
