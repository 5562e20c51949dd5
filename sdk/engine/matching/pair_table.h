// Minutia pairs: two minutiae of one record described by their distance and
// by both directions measured against the line joining them, quantities that
// do not change when the finger is moved or turned.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sdk/engine/matching/match_settings.h"
#include "sdk/engine/template/angle_units.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

constexpr int kAngleSteps = kFullCircleSteps;  // bins of pair directions

struct MinutiaPair {
  int32_t distance = 0;
  uint16_t first = 0;  // minutia indices in the record
  uint16_t second = 0;
  uint8_t lineDirection = 0;  // 0..119
  uint8_t firstAngle = 0;     // 0..239
  uint8_t secondAngle = 0;    // 0..239
};

struct PairTable {
  // Entries grouped by first angle (240 bucket lists), each list in the
  // table's increasing-distance order; bucket a is [bucketStart[a], bucketStart[a + 1]).
  std::vector<MinutiaPair> entries;
  std::array<int32_t, kAngleSteps + 1> bucketStart{};
  int32_t largestDistance = 0;
  int32_t centreX = 0;
  int32_t centreY = 0;
  bool hasKinds = false;
  bool hasDeviation = false;
  bool hasDensity = false;
  bool hasField = false;
  bool hasClarity = false;
};

// How one table is built: the kept distance range, whether each pair is
// stored twice (the reference) and the optional pair budgets.
struct PairTableRule {
  int32_t lowestDistance = 0;
  int32_t highestDistance = 0;
  bool storeTwice = false;
  int32_t collectLimit = -1;        // pairs collected before sorting; -1: all
  int32_t keepLimit = -1;           // pairs kept after sorting; -1: all
  bool alternativeScoring = false;  // largest distance recorded plus 1, 0 when empty
};

PairTableRule ReferencePairRule(const MatchSettings& settings);
PairTableRule CandidatePairRule(const MatchSettings& settings, int32_t referenceLargestDistance);

void BuildPairTable(const FeatureRecord& record, const PairTableRule& rule, PairTable& table);

}  // namespace kvr::engine
