// The engine's exports: each forwards to its call and turns a failure that
// escapes as an exception into a result code, since none may cross the
// library boundary.
#include "sdk/engine/api/rezo01.h"

#include <cstdint>
#include <new>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/template/engine_results.h"

namespace {

template <typename Call>
int Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return kvr::engine::kEngineOutOfMemory;
  } catch (...) {
    // Nothing else is thrown by the engine's own code; treat it as memory
    // trouble rather than let it reach the caller.
    return kvr::engine::kEngineOutOfMemory;
  }
}

}  // namespace

KVR_API(int) REZO01Initialize() {
  return Guarded([] { return kvr::engine::InitializeCall(); });
}

KVR_API(int) REZO01Finalize() {
  return Guarded([] { return kvr::engine::FinalizeCall(); });
}

KVR_API(int)
REZO01Extract(int width, int height, unsigned char* image, unsigned char* templ, unsigned long* templLen) {
  return Guarded([&] { return kvr::engine::ExtractCall(width, height, image, templ, templLen); });
}

KVR_API(int)
REZO01Generalize(const unsigned char* const* templs, unsigned char* merged, unsigned long* mergedLen,
                 unsigned char mode) {
  return Guarded([&] { return kvr::engine::GeneralizeCall(templs, merged, mergedLen, mode); });
}

KVR_API(int) REZO01Verify(const unsigned char* reference, const unsigned char* candidate) {
  return Guarded([&] { return kvr::engine::VerifyCall(reference, candidate); });
}

KVR_API(int) REZO01IdentifyStart(const unsigned char* reference) {
  return Guarded([&] { return kvr::engine::IdentifyStartCall(reference); });
}

KVR_API(int) REZO01IdentifyNext(const unsigned char* candidate) {
  return Guarded([&] { return kvr::engine::IdentifyNextCall(candidate); });
}

KVR_API(int) REZO01IdentifyEnd() {
  return Guarded([] { return kvr::engine::IdentifyEndCall(); });
}

KVR_API(int) REZO01GetParameter(int id, void* value) {
  return Guarded([&] { return kvr::engine::GetParameterCall(id, value); });
}

KVR_API(int) REZO01SetParameter(int id, Rezo01ParameterValue value) {
  return Guarded([&] { return kvr::engine::SetParameterCall(id, static_cast<uintptr_t>(value)); });
}
