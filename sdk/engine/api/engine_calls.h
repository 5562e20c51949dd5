// The work behind the engine's entry points: argument checks, the state rules
// of initialisation and identification, and the parameter protocol. The
// exports only translate failures that escape as exceptions.
#pragma once

#include <cstdint>

#include "sdk/engine/context/engine_context.h"

namespace kvr::engine {

int InitializeCall();
int FinalizeCall();
int ExtractCall(int width, int height, uint8_t* image, uint8_t* templ, unsigned long* templLen);
// ExtractCall's work with the given settings instead of the process-wide
// context: touches no shared state, so tools may run several at once.
int ExtractWithSettings(const EngineContext& settings, int width, int height, uint8_t* image, uint8_t* templ,
                        unsigned long* templLen);
int GeneralizeCall(const uint8_t* const* templs, uint8_t* merged, unsigned long* mergedLen, uint8_t mode);
int VerifyCall(const uint8_t* reference, const uint8_t* candidate);
int IdentifyStartCall(const uint8_t* reference);
int IdentifyNextCall(const uint8_t* candidate);
int IdentifyEndCall();
int GetParameterCall(int32_t id, void* value);
// `value` is the 32-bit value, or for the multiplier arrays their address.
int SetParameterCall(int32_t id, uintptr_t value);

}  // namespace kvr::engine
