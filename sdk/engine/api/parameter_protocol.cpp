// REZO01GetParameter and REZO01SetParameter: the special ids below 100 that
// describe the engine, the frame's own values, the detail modes, the profile
// list, and the table parameters.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/api/engine_texts.h"
#include "sdk/engine/context/parameter_table.h"
#include "sdk/engine/context/sensor_profiles.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {

namespace {

// Ids the protocol handles itself before it falls back to the parameter table. Those below 100
// describe the engine, and the rest read or write the current context.
enum SpecialParameter : int32_t {
  kTypeQuery = 0,
  kNameAndVersion = 10,
  kMajorVersion = 11,
  kMinorVersion = 12,
  kNotice = 13,
  kTemplateDetailMode = 110,
  kMatchThreshold = 200,
  kReferenceRotationTolerance = 201,
  kMatchingDetailMode = 210,
  kPairBudgetMode = 220,
  kMergeThreshold = 300,
  kMergeRotationTolerance = 301,
  kProfileId = 1000,
  kProfileCount = 1001,
  kProfileIds = 1002,
  kProfileNames = 1003,
};

// Upper bound for both rotation tolerances; setting a tolerance clamps it into 0..120 instead of
// refusing it.
constexpr int32_t kMaxRotationTolerance = 120;
constexpr int kFrameParameterIdLimit = 100;  // ids below work without an initialised engine

// Answers the type query. The listed special ids map directly, the two multiplier ids are integer
// arrays, and any other id takes its type from the table, or kEngineValueOutOfRange when the table
// lacks it.
int32_t TypeOf(int32_t id) {
  switch (id) {
    case kTypeQuery:
      return static_cast<int32_t>(ParameterType::kParameterType);
    case kNameAndVersion:
    case kNotice:
      return static_cast<int32_t>(ParameterType::kText);
    case kMajorVersion:
    case kMinorVersion:
      return static_cast<int32_t>(ParameterType::kVersion);
    case kTemplateDetailMode:
    case kMatchThreshold:
    case kReferenceRotationTolerance:
    case kMatchingDetailMode:
    case kPairBudgetMode:
    case kMergeThreshold:
    case kMergeRotationTolerance:
    case kProfileId:
    case kProfileCount:
      return static_cast<int32_t>(ParameterType::kInteger);
    case kProfileIds:
    case kAvailabilityMultipliersId:
    case kFieldClarityMultipliersId:
      return static_cast<int32_t>(ParameterType::kIntegerArray);
    case kProfileNames:
      return static_cast<int32_t>(ParameterType::kTextArray);
  }
  const ParameterDefinition* parameter = FindParameter(id);
  return parameter ? static_cast<int32_t>(parameter->type) : kEngineValueOutOfRange;
}

// 0 (full detail), 1 (without the optional section) or 2 (without the
// per-minutia extra too), from the pair of switches that decide it.
int32_t DetailMode(int32_t sectionSwitch, int32_t extraSwitch) {
  // When the extra switch is off, it decides alone: the mode is 2 whatever the section switch
  // says. For example, section 1 with extra 1 gives 0, and section 0 with extra 1 gives 1.
  if (extraSwitch == 0) return 2;
  return sectionSwitch != 0 ? 0 : 1;
}

// Inverse of DetailMode: 0 sets (1,1), 1 sets (0,1) and 2 sets (0,0). A mode outside 0..2 leaves
// both switches unchanged and reports failure.
bool SetDetailMode(int32_t mode, int32_t& sectionSwitch, int32_t& extraSwitch) {
  if (mode < 0 || mode > 2) return false;
  sectionSwitch = mode == 0 ? 1 : 0;
  extraSwitch = mode == 2 ? 0 : 1;
  return true;
}

// Returns the length without the terminator. A null value only asks for the length; otherwise the
// text and its zero are copied, so the caller needs length+1 bytes.
int CopyText(const char* text, void* value) {
  const size_t length = std::strlen(text);
  if (value != nullptr) std::memcpy(value, text, length + 1);
  return static_cast<int>(length);
}

// An integer answer needs a destination: unlike texts and arrays, a null value is an error here.
int WriteInteger(void* value, int32_t integer) {
  if (value == nullptr) return kEngineNullPointer;
  std::memcpy(value, &integer, sizeof integer);
  return kEngineOk;
}

// Returns the element count whether or not it copied, so a null destination asks for the size.
int CopyArray(const int32_t* values, int count, void* destination) {
  if (destination != nullptr) std::memcpy(destination, values, sizeof(int32_t) * count);
  return count;
}

// Needs no context. Any id below 100 that is not listed here reports kEngineUnknownParameter.
int GetFrameParameter(int32_t id, void* value) {
  switch (id) {
    case kTypeQuery:
      // The pointer argument carries the id whose type is asked.
      return TypeOf(static_cast<int32_t>(reinterpret_cast<intptr_t>(value)));
    case kNameAndVersion:
      return CopyText(kEngineNameAndVersion, value);
    case kMajorVersion:
      return WriteInteger(value, kEngineMajorVersion);
    case kMinorVersion:
      return WriteInteger(value, kEngineMinorVersion);
    case kNotice:
      return CopyText(kEngineNotice, value);
  }
  return kEngineUnknownParameter;
}

// Checks the special ids first, then reads the table generically. The two detail modes are
// computed from a pair of switches each, not stored.
int GetEngineParameter(const EngineContext& context, int32_t id, void* value) {
  switch (id) {
    case kTemplateDetailMode:
      return WriteInteger(value, DetailMode(context.storeOrientationField, context.computeDeviation));
    case kMatchingDetailMode:
      return WriteInteger(value, DetailMode(context.useOrientationFields, context.useDeviation));
    case kMatchThreshold:
      return WriteInteger(value, context.matchThreshold);
    case kReferenceRotationTolerance:
      return WriteInteger(value, context.referenceRotationTolerance);
    case kPairBudgetMode:
      return WriteInteger(value, context.pairBudgetMode);
    case kMergeThreshold:
      return WriteInteger(value, context.mergeThreshold);
    case kMergeRotationTolerance:
      return WriteInteger(value, context.mergeRotationTolerance);
    case kProfileId:
      return WriteInteger(value, context.profileId);
    case kProfileCount:
      return WriteInteger(value, kSensorProfileCount);
    case kProfileIds: {
      // A null value asks for the count. Otherwise the caller's array must hold
      // kSensorProfileCount ids, and success returns kEngineOk, not the count.
      if (value == nullptr) return kSensorProfileCount;
      int32_t* ids = static_cast<int32_t*>(value);
      for (const SensorProfile& profile : kSensorProfiles) *ids++ = profile.id;
      return kEngineOk;
    }
    case kProfileNames: {
      // A null value asks for the count. Otherwise value is an array of kSensorProfileCount name
      // slots, and the count is returned.
      if (value == nullptr) return kSensorProfileCount;
      char** names = static_cast<char**>(value);
      for (const SensorProfile& profile : kSensorProfiles) {
        // A null slot asks for the length, so that the caller can size it.
        const size_t length = std::strlen(profile.name);
        // A filled slot receives the name and its terminator. An empty slot gets the name's length
        // written into the pointer itself; a 6-character name leaves 6 there.
        if (*names != nullptr) {
          std::memcpy(*names, profile.name, length + 1);
        } else {
          *names = reinterpret_cast<char*>(static_cast<uintptr_t>(length));
        }
        ++names;
      }
      return kSensorProfileCount;
    }
    case kAvailabilityMultipliersId:
      return CopyArray(context.availabilityMultipliers, kAvailabilityMultiplierCount, value);
    case kFieldClarityMultipliersId:
      return CopyArray(context.fieldClarityMultipliers, kFieldClarityMultiplierCount, value);
  }
  // Unknown ids are refused before the null check, so a null value on an unknown id reports
  // kEngineUnknownParameter.
  const ParameterDefinition* parameter = FindParameter(id);
  if (parameter == nullptr) return kEngineUnknownParameter;
  if (value == nullptr) return kEngineNullPointer;
  // A byte parameter writes only one byte, so its destination may be a single uint8_t; every other
  // table parameter writes four.
  if (parameter->type == ParameterType::kByte) {
    *static_cast<uint8_t*>(value) = static_cast<uint8_t>(ReadParameterField(context, *parameter));
    return kEngineOk;
  }
  return WriteInteger(value, ReadParameterField(context, *parameter));
}

int SetEngineParameter(EngineContext& context, int32_t id, uintptr_t rawValue) {
  // Keeps the low 32 bits, read as signed, so 0xFFFFFFFF arrives as -1. The multiplier ids below
  // use rawValue unchanged, as an address.
  const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(rawValue));
  switch (id) {
    // The profile count, ids and names come from the fixed profile table and cannot be set.
    case kProfileCount:
    case kProfileIds:
    case kProfileNames:
      return kEngineReadOnlyParameter;
    case kTemplateDetailMode:
      return SetDetailMode(value, context.storeOrientationField, context.computeDeviation) ? kEngineOk
                                                                                           : kEngineValueOutOfRange;
    case kMatchingDetailMode:
      return SetDetailMode(value, context.useOrientationFields, context.useDeviation) ? kEngineOk
                                                                                      : kEngineValueOutOfRange;
    case kMatchThreshold:
      // A negative threshold is raised to 0 instead of refused.
      context.matchThreshold = std::max(value, 0);
      return kEngineOk;
    case kMergeThreshold:
      context.mergeThreshold = std::max(value, 0);
      return kEngineOk;
    case kReferenceRotationTolerance:
      // A tolerance outside 0..120 is clamped: 500 becomes 120, and -5 becomes 0.
      context.referenceRotationTolerance = std::clamp(value, 0, kMaxRotationTolerance);
      return kEngineOk;
    case kMergeRotationTolerance:
      context.mergeRotationTolerance = std::clamp(value, 0, kMaxRotationTolerance);
      return kEngineOk;
    case kPairBudgetMode:
      // Only the two known modes are accepted. ReloadScoreRow runs after the new mode is stored,
      // so it sees the new mode.
      if (value != kFullPairBudgetMode && value != kReducedPairBudgetMode) return kEngineValueOutOfRange;
      context.pairBudgetMode = value;
      ReloadScoreRow(context);
      return kEngineOk;
    // An unknown profile id is refused and leaves the context untouched.
    case kProfileId: {
      const SensorProfile* profile = FindSensorProfile(value);
      if (profile == nullptr) return kEngineValueOutOfRange;
      ApplySensorProfile(context, *profile);
      return kEngineOk;
    }
    // The raw value is the address of an int32 array of the full length. A null address copies
    // nothing, and either way the element count is returned instead of kEngineOk.
    case kAvailabilityMultipliersId:
    case kFieldClarityMultipliersId: {
      const bool availability = id == kAvailabilityMultipliersId;
      int32_t* target = availability ? context.availabilityMultipliers : context.fieldClarityMultipliers;
      const int count = availability ? kAvailabilityMultiplierCount : kFieldClarityMultiplierCount;
      const auto* source = reinterpret_cast<const int32_t*>(rawValue);
      if (source != nullptr) std::memcpy(target, source, sizeof(int32_t) * count);
      return count;
    }
  }
  // Any other id goes to the table, whose rule applies the value; the result is kEngineOk whatever
  // that rule did with it.
  const ParameterDefinition* parameter = FindParameter(id);
  if (parameter == nullptr) return kEngineUnknownParameter;
  SetParameterByRule(context, *parameter, value);
  return kEngineOk;
}

}  // namespace

// Ids below 100 are answered without an initialised engine; all others need the current context.
int GetParameterCall(int32_t id, void* value) {
  if (id < kFrameParameterIdLimit) return GetFrameParameter(id, value);
  const EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  return GetEngineParameter(*context, id, value);
}

int SetParameterCall(int32_t id, uintptr_t value) {
  // The descriptive ids are read-only, and any other id below 100 is unknown, even before
  // initialisation.
  if (id < kFrameParameterIdLimit) {
    const bool described =
        id == kTypeQuery || id == kNameAndVersion || id == kMajorVersion || id == kMinorVersion || id == kNotice;
    return described ? kEngineReadOnlyParameter : kEngineUnknownParameter;
  }
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  // An open identification blocks every engine parameter write. GetParameterCall has no such
  // check, so reads stay allowed.
  if (Engine().identification) return kEngineIdentificationState;
  return SetEngineParameter(*context, id, value);
}

}  // namespace kvr::engine
