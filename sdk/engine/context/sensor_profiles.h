// The built-in sensor profiles: each names a sensor or test set and carries
// the matcher's score rows for both pair-budget modes, plus the fixed
// parameter overrides that selecting it applies.
#pragma once

#include <cstdint>

#include "sdk/engine/context/engine_context.h"

namespace kvr::engine {

struct ScoreRow {
  int32_t maximumPairDistance;                                    // into 20101
  int32_t availabilityMultipliers[kAvailabilityMultiplierCount];  // into 20301
  int32_t fieldClarityMultipliers[kFieldClarityMultiplierCount];  // into 20302
};

struct SensorProfile {
  int32_t id;
  const char* name;
  ScoreRow fullBudgetRow;     // pair-budget mode 0
  ScoreRow reducedBudgetRow;  // pair-budget mode 256
};

constexpr int kSensorProfileCount = 21;
extern const SensorProfile kSensorProfiles[kSensorProfileCount];

// Null for an id that is not in the table.
const SensorProfile* FindSensorProfile(int32_t id);

constexpr int32_t kFullPairBudgetMode = 0;
constexpr int32_t kReducedPairBudgetMode = 256;

// Resets the profile-governed parameters, applies the profile's overrides,
// then its score row and pair budgets for the current mode.
void ApplySensorProfile(EngineContext& context, const SensorProfile& profile);

// The score row and pair budgets of the stored profile for the current mode.
void ReloadScoreRow(EngineContext& context);

}  // namespace kvr::engine
