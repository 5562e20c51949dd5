/*
 * Provides the engine's call-level entry points around one shared EngineContext and an optional
 * identification session, both held in the global EngineState. Initialize and Finalize
 * reference-count the context, creating it on the first call and freeing it, along with any
 * identification session, when the count returns to zero. The other calls check for a context,
 * then the session state, then null pointers, in that order, before handing work to extraction,
 * merging or matching. The identification session is opened by IdentifyStartCall, required by
 * IdentifyNextCall, and cleared by IdentifyEndCall. Verify, Generalize and IdentifyStart are
 * refused while it is open.
 */
#include "sdk/engine/api/engine_calls.h"

#include <new>

#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/api/extraction_result.h"
#include "sdk/engine/matching/verification.h"
#include "sdk/engine/merging/template_merge.h"
#include "sdk/engine/minutiae/extract_image.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {

namespace {

constexpr int kMergeTemplateCount = 3;

}  // namespace

int InitializeCall() {
  EngineState& engine = Engine();
  // Returns the count before incrementing, so the first call returns 0 and a second call returns
  // 1, leaving the count at 2.
  if (engine.initialisationCount > 0) return engine.initialisationCount++;
  // A failed allocation returns kEngineOutOfMemory and leaves the count at zero.
  std::unique_ptr<EngineContext> context(new (std::nothrow) EngineContext);
  if (!context) return kEngineOutOfMemory;
  InitialiseEngineContext(*context);
  engine.context = std::move(context);
  engine.initialisationCount = 1;
  return 0;
}

int FinalizeCall() {
  EngineState& engine = Engine();
  if (engine.initialisationCount == 0) return kEngineNotInitialised;
  // Returns the remaining count: after two initialisations the first finalize returns 1 and keeps
  // the context, and the second returns 0 and frees it.
  if (--engine.initialisationCount == 0) {
    engine.identification.reset();
    engine.context.reset();
  }
  return engine.initialisationCount;
}

int ExtractCall(int width, int height, uint8_t* image, uint8_t* templ, unsigned long* templLen) {
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  return ExtractWithSettings(*context, width, height, image, templ, templLen);
}

int ExtractWithSettings(const EngineContext& settings, int width, int height, uint8_t* image, uint8_t* templ,
                        unsigned long* templLen) {
  if (templLen == nullptr || image == nullptr) return kEngineNullPointer;
  if (width < settings.minimumImageSide || height < settings.minimumImageSide || width > settings.maximumImageSide ||
      height > settings.maximumImageSide) {
    return kEngineImageSideOutOfRange;
  }
  // The feature record lives on the heap and is freed on every return path.
  std::unique_ptr<FeatureRecord> record(new (std::nothrow) FeatureRecord);
  if (!record) return kEngineOutOfMemory;
  int quality = 0;
  int status = ExtractImage(settings, width, height, image, *record, &quality);
  if (status != kEngineOk) return status;
  return FinishExtraction(settings, quality, *record, templ, templLen);
}

int GeneralizeCall(const uint8_t* const* templs, uint8_t* merged, unsigned long* mergedLen, uint8_t mode) {
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  if (Engine().identification) return kEngineIdentificationState;
  if (templs == nullptr || mergedLen == nullptr) return kEngineNullPointer;
  // All three template pointers must be set.
  for (int i = 0; i < kMergeTemplateCount; ++i) {
    if (templs[i] == nullptr) return kEngineNullPointer;
  }
  return MergeTemplates(*context, templs, merged, mergedLen, mode);
}

int VerifyCall(const uint8_t* reference, const uint8_t* candidate) {
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  if (Engine().identification) return kEngineIdentificationState;
  if (reference == nullptr || candidate == nullptr) return kEngineNullPointer;
  return VerifyTemplates(*context, reference, candidate);
}

int IdentifyStartCall(const uint8_t* reference) {
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  if (Engine().identification) return kEngineIdentificationState;
  if (reference == nullptr) return kEngineNullPointer;
  // StartIdentification fills the session slot that IdentifyNextCall and IdentifyEndCall later
  // require.
  return StartIdentification(*context, reference, Engine().identification);
}

int IdentifyNextCall(const uint8_t* candidate) {
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  if (!Engine().identification) return kEngineIdentificationState;
  if (candidate == nullptr) return kEngineNullPointer;
  return ContinueIdentification(*context, *Engine().identification, candidate);
}

int IdentifyEndCall() {
  EngineContext* context = CurrentEngineContext();
  if (context == nullptr) return kEngineNotInitialised;
  if (!Engine().identification) return kEngineIdentificationState;
  Engine().identification.reset();
  return kEngineOk;
}

}  // namespace kvr::engine
