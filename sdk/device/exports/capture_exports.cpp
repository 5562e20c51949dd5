// The capture exports: the work is in capture/capture_calls; here the engine's
// own entry points are bound and no exception leaves the library.
#include "platform/platform.h"
#include "ridgeon_exports.h"
#include "sdk/device/capture/capture_calls.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/engine/api/rezo01.h"

namespace {

using namespace kvr::device;

const EngineEntryPoints kEngine{REZO01Initialize,    REZO01Finalize,      REZO01Extract,     REZO01Generalize,
                                REZO01IdentifyStart, REZO01IdentifyNext, REZO01IdentifyEnd, REZO01SetParameter};

template <typename Call>
int Guarded(const char* name, int failure, Call call) {
  try {
    return call();
  } catch (...) {
    kvr::platform::CurrentPlatform().system.DebugOutput(std::string(name) + ": unexpected failure");
    return failure;
  }
}

}  // namespace

KVR_API(int)
KVRRX720Extract(uint8_t* preview, uint8_t* tokenBlock, uint8_t* templ, unsigned long* templLen, uint32_t timeoutMs) {
  if (!preview || !tokenBlock || !templ || !templLen) return -3;
  return Guarded("KVRRX720Extract", -3, [&] {
    return ExtractCall(Ridgeon(), kEngine, ExtractBuffers{preview, tokenBlock, templ, templLen}, timeoutMs);
  });
}

KVR_API(int) KVRRX720GenFeature(uint8_t** templs, uint8_t* merged, unsigned long* mergedLen) {
  if (!templs || !templs[0] || !templs[1] || !templs[2] || !merged || !mergedLen) return -3;
  return Guarded("KVRRX720GenFeature", -3, [&] { return GenFeatureCall(Ridgeon(), kEngine, templs, merged, mergedLen); });
}

KVR_API(int) KVRRX720Identify1(uint8_t* reference) {
  if (!reference) return -23;
  return Guarded("KVRRX720Identify1", -23, [&] { return Identify1Call(Ridgeon(), kEngine, reference); });
}

KVR_API(int) KVRRX720Identify2(uint8_t* candidate) {
  if (!candidate) return -24;
  return Guarded("KVRRX720Identify2", -24, [&] { return Identify2Call(Ridgeon(), kEngine, candidate); });
}

KVR_API(int) KVRRX720Identify3() {
  return Guarded("KVRRX720Identify3", -25, [] { return Identify3Call(Ridgeon(), kEngine); });
}

KVR_API(void) KVRRX720AbortExtract() { Ridgeon().abort.Set(); }
