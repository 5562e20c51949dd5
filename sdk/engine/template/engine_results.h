// Result codes shared by every engine operation. Non-negative values are
// successes (a length, a count, a score or an index, depending on the call).
#pragma once

namespace kvr::engine {

enum EngineResult : int {
  kEngineOk = 0,
  kEngineNoMatch = -1,
  kEngineOutOfMemory = -2,
  kEngineNotInitialised = -3,
  kEngineNullPointer = -4,
  kEngineValueOutOfRange = -5,
  kEngineUnknownParameter = -10,
  kEngineReadOnlyParameter = -11,
  kEngineImageSideOutOfRange = -102,
  kEngineQualityTooLow = -103,
  kEngineMergeNoAgreement = -111,
  kEngineMergeFirstDoesNotFit = -112,
  kEngineMergeSecondDoesNotFit = -113,
  kEngineMergeThirdDoesNotFit = -114,
  kEngineMergeUnknownMode = -115,
  kEngineIdentificationState = -1000,
  kEngineMalformedTemplate = -3000,
};

}  // namespace kvr::engine
