// The capture exports: the work is in capture/capture_calls; here the engine's
// own entry points are bound.
#include "common/export_guard/export_guard.h"
#include "ridgeon_exports.h"
#include "sdk/device/capture/capture_calls.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/engine/api/rezo01.h"

namespace {

using kvr::GuardExport;
using namespace kvr::device;

// The same table goes to every call; tests copy it and swap single members such as `extract`.
const EngineEntryPoints kEngine{REZO01Initialize,    REZO01Finalize,     REZO01Extract,     REZO01Generalize,
                                REZO01IdentifyStart, REZO01IdentifyNext, REZO01IdentifyEnd, REZO01SetParameter};

}  // namespace

KVR_API(int)
KVRRX720Extract(uint8_t* preview, uint8_t* tokenBlock, uint8_t* templ, unsigned long* templLen, uint32_t timeoutMs) {
  // The guard's value matches the lambda's own null-buffer result, -3.
  return GuardExport("KVRRX720Extract", -3, [&] {
    if (!preview || !tokenBlock || !templ || !templLen) return -3;
    // ToExported turns the DeviceResult into the export code; the tests expect 1 for a template, 0
    // for a time-out, -14 for an abort and -3 for a failed command.
    return ToExported(
        ExtractCall(Ridgeon(), kEngine, ExtractBuffers{preview, tokenBlock, templ, templLen}, timeoutMs));
  });
}

KVR_API(int) KVRRX720GenFeature(uint8_t** templs, uint8_t* merged, unsigned long* mergedLen) {
  return GuardExport("KVRRX720GenFeature", -3, [&] {
    // All three impressions are required; GenFeatureCall already returns the export code, so it
    // bypasses ToExported.
    if (!templs || !templs[0] || !templs[1] || !templs[2] || !merged || !mergedLen) return -3;
    return GenFeatureCall(Ridgeon(), kEngine, templs, merged, mergedLen);
  });
}

KVR_API(int) KVRRX720Identify1(uint8_t* reference) {
  // Each identify step has its own failure code: -23, -24, -25.
  return GuardExport("KVRRX720Identify1", -23, [&] {
    if (!reference) return -23;
    return ToExported(Identify1Call(Ridgeon(), kEngine, reference));
  });
}

KVR_API(int) KVRRX720Identify2(uint8_t* candidate) {
  return GuardExport("KVRRX720Identify2", -24, [&] {
    if (!candidate) return -24;
    return ToExported(Identify2Call(Ridgeon(), kEngine, candidate));
  });
}

KVR_API(int) KVRRX720Identify3() {
  return GuardExport("KVRRX720Identify3", -25, [] { return ToExported(Identify3Call(Ridgeon(), kEngine)); });
}

// Only the flag is set, and the capture clears it when it starts, so an abort sent before Extract
// begins has no effect.
KVR_API(void) KVRRX720AbortExtract() {
  GuardExport("KVRRX720AbortExtract", [] { Ridgeon().abort.Set(); });
}
