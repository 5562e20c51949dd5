// The engine's exports: each forwards to its call; a failure that escapes as
// an exception (nothing but memory running out is thrown by the engine's own
// code) ends as the out-of-memory result.
#include "sdk/engine/api/rezo01.h"

#include <cstdint>

#include "common/export_guard/export_guard.h"
#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/template/engine_results.h"

using kvr::GuardExport;
using namespace kvr::engine;

// InitializeCall's result is passed straight out, 0 on success.
KVR_API(int) REZO01Initialize() {
  return GuardExport("REZO01Initialize", kEngineOutOfMemory, [] { return InitializeCall(); });
}

KVR_API(int) REZO01Finalize() {
  return GuardExport("REZO01Finalize", kEngineOutOfMemory, [] { return FinalizeCall(); });
}

// The length pointer is passed on as given; a refused extraction leaves the caller's value
// unchanged, as the export test checks.
KVR_API(int)
REZO01Extract(int width, int height, unsigned char* image, unsigned char* templ, unsigned long* templLen) {
  return GuardExport("REZO01Extract", kEngineOutOfMemory,
                     [&] { return ExtractCall(width, height, image, templ, templLen); });
}

KVR_API(int)
REZO01Generalize(const unsigned char* const* templs, unsigned char* merged, unsigned long* mergedLen,
                 unsigned char mode) {
  return GuardExport("REZO01Generalize", kEngineOutOfMemory,
                     [&] { return GeneralizeCall(templs, merged, mergedLen, mode); });
}

KVR_API(int) REZO01Verify(const unsigned char* reference, const unsigned char* candidate) {
  return GuardExport("REZO01Verify", kEngineOutOfMemory, [&] { return VerifyCall(reference, candidate); });
}

KVR_API(int) REZO01IdentifyStart(const unsigned char* reference) {
  return GuardExport("REZO01IdentifyStart", kEngineOutOfMemory, [&] { return IdentifyStartCall(reference); });
}

KVR_API(int) REZO01IdentifyNext(const unsigned char* candidate) {
  return GuardExport("REZO01IdentifyNext", kEngineOutOfMemory, [&] { return IdentifyNextCall(candidate); });
}

KVR_API(int) REZO01IdentifyEnd() {
  return GuardExport("REZO01IdentifyEnd", kEngineOutOfMemory, [] { return IdentifyEndCall(); });
}

// The destination pointer is passed on untouched; whether one byte, four bytes, a string or an
// array is written follows from the parameter id.
KVR_API(int) REZO01GetParameter(int id, void* value) {
  return GuardExport("REZO01GetParameter", kEngineOutOfMemory, [&] { return GetParameterCall(id, value); });
}

// Rezo01ParameterValue is pointer-sized, so the cast keeps an array address for 20302 whole. It
// also lets a negative value the caller cast to it, such as -7 for parameter 200, arrive with all
// its bits.
KVR_API(int) REZO01SetParameter(int id, Rezo01ParameterValue value) {
  return GuardExport("REZO01SetParameter", kEngineOutOfMemory,
                     [&] { return SetParameterCall(id, static_cast<uintptr_t>(value)); });
}
