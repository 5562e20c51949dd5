// The matcher's tunables, taken from the engine context once per operation so
// that the inner loops read plain fields and tests can state them directly.
#pragma once

#include <array>
#include <cstdint>

namespace kvr::engine {

struct EngineContext;

struct MatchSettings {
  int32_t maximumPairDistance = 60;                  // 20101
  int32_t minimumPairDistance = 20;                  // 20102
  int32_t referencePairBudget = 150;                 // 20111
  int32_t candidatePairBudget = 300;                 // 20112
  bool alternativePairScoring = false;               // 20200
  int32_t distanceTolerance = 12;                    // 20201
  int32_t angleTolerance = 8;                        // 20202
  int32_t sameKindBonus = 1700;                      // 20211
  int32_t deviationTolerance = 30;                   // 20221
  int32_t densityAllowance = 20;                     // 20231
  int32_t densityRange = 60;                         // 20232
  int32_t pairCountNormaliser = 50;                  // 20291
  bool applyMultipliers = true;                      // 20300
  std::array<int32_t, 8> availabilityMultipliers{};  // 20301
  std::array<int32_t, 4> fieldClarityMultipliers{};  // 20302
  int32_t correspondenceMethod = 2;                  // 20401
  bool matchBothDirections = false;                  // 20500
  bool scaleSearch = false;                          // 20600
  int32_t scaleSearchStart = 80;                     // 20601
  int32_t scaleSearchEnd = 130;                      // 20602
  int32_t scaleSearchStep = 10;                      // 20603
  bool useMinutiaKinds = true;                       // 29001
  bool useDeviation = true;                          // 29002
  bool useDensity = true;                            // 29003
  bool useOrientationFields = false;                 // 29004
  bool useClarity = false;                           // 29005
};

MatchSettings MatchSettingsFrom(const EngineContext& context);

// The 240 flags of allowed rotations for a tolerance of t steps (clamped to
// 0..120): 0..t and 240 - t..239.
using AllowedRotations = std::array<uint8_t, 240>;
AllowedRotations AllowedRotationsFor(int tolerance);

}  // namespace kvr::engine
