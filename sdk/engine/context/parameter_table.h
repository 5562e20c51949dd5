// The table of tuning parameters: for each id its type code, whether applying
// a profile resets it, how a new value is stored, and its field in the
// context. The multiplier arrays 20301 and 20302 are not in it; the
// parameter protocol handles them itself.
#pragma once

#include <cstdint>

#include "sdk/engine/context/engine_context.h"

namespace kvr::engine {

// Type codes as GetParameter(0, ...) reports them.
enum class ParameterType : int32_t {
  kParameterType = 0,
  kByte = 1,
  kVersion = 5,
  kInteger = 6,
  kSwitch = 10,
  kText = 100,
  kIntegerArray = 1030,
  kTextArray = 1124,
};

enum class SetRule {
  kAnyValue,          // any 32-bit value; switches are on when non-zero
  kNonNegative,       // negative values are stored as 0
  kLowByte,           // the low 8 bits
  kClamp,             // clamped to low..high
  kBelowExtraPasses,  // clamped to 0..(7 - extra smoothing passes)
};

struct ParameterDefinition {
  int32_t id;
  ParameterType type;
  bool resetByProfile;
  SetRule rule;
  int32_t low;
  int32_t high;
  int32_t EngineContext::*integerField;  // types 6 and 10
  uint8_t EngineContext::*byteField;     // type 1
};

constexpr int32_t kAvailabilityMultipliersId = 20301;
constexpr int32_t kFieldClarityMultipliersId = 20302;

// Null for an id that is not a table parameter.
const ParameterDefinition* FindParameter(int32_t id);

int32_t ReadParameterField(const EngineContext& context, const ParameterDefinition& parameter);

// Stores the value as given, without the set rule (profile overrides).
void WriteParameterField(EngineContext& context, const ParameterDefinition& parameter, int32_t value);

// Stores the value by the parameter's set rule; this always succeeds.
void SetParameterByRule(EngineContext& context, const ParameterDefinition& parameter, int32_t value);

// Every parameter that profiles govern back to its table default.
void ResetProfileParameters(EngineContext& context);

}  // namespace kvr::engine
