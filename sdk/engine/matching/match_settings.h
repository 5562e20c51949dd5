// The matcher's tunables, taken from the engine context once per operation so
// that the inner loops read plain fields and tests can state them directly.
// They have no values of their own: the context's are the only defaults.
#pragma once

#include <array>
#include <cstdint>

#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

struct EngineContext;

struct MatchSettings {
  int32_t maximumPairDistance;                     // 20101
  int32_t minimumPairDistance;                     // 20102
  int32_t referencePairBudget;                     // 20111
  int32_t candidatePairBudget;                     // 20112
  bool alternativePairScoring;                     // 20200
  int32_t distanceTolerance;                       // 20201
  int32_t angleTolerance;                          // 20202
  int32_t sameKindBonus;                           // 20211
  int32_t deviationTolerance;                      // 20221
  int32_t densityAllowance;                        // 20231
  int32_t densityRange;                            // 20232
  int32_t pairCountNormaliser;                     // 20291
  bool applyMultipliers;                           // 20300
  std::array<int32_t, 8> availabilityMultipliers;  // 20301
  std::array<int32_t, 4> fieldClarityMultipliers;  // 20302
  int32_t correspondenceMethod;                    // 20401
  bool matchBothDirections;                        // 20500
  bool scaleSearch;                                // 20600
  int32_t scaleSearchStart;                        // 20601
  int32_t scaleSearchEnd;                          // 20602
  int32_t scaleSearchStep;                         // 20603
  bool useMinutiaKinds;                            // 29001
  bool useDeviation;                               // 29002
  bool useDensity;                                 // 29003
  bool useOrientationFields;                       // 29004
  bool useClarity;                                 // 29005
};

MatchSettings MatchSettingsFrom(const EngineContext& context);

// The 240 flags of allowed rotations for a tolerance of t steps (clamped to
// 0..120): 0..t and 240 - t..239.
using AllowedRotations = std::array<uint8_t, kFullCircleSteps>;
AllowedRotations AllowedRotationsFor(int tolerance);

}  // namespace kvr::engine
