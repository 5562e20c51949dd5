// The capture exports' work: each opens its own capture session (purpose 1,
// which loads the sensor registers and starts the engine) and closes it, and
// translates engine results into the library's result codes.
#pragma once

#include "sdk/device/device_result.h"

#include <cstdint>

#include "sweep_capture.h"

namespace kvr::device {

struct RidgeonState;

// True on a user-mode link at full speed, where the capture exports refuse.
bool CaptureRefused(const RidgeonState& state);

// Opens with purpose 1, loads the registers with one capture and starts the
// engine with its capture parameters: Ok, the open's error, CommandFailed or
// EngineRefused.
DeviceResult OpenForCapture(RidgeonState& state, const EngineEntryPoints& engine);

DeviceResult ExtractCall(RidgeonState& state, const EngineEntryPoints& engine, const ExtractBuffers& buffers,
                uint32_t timeoutMs, CaptureDevice* device = nullptr);
// Ok, or a device result, or the engine's own negative result as it is.
int GenFeatureCall(RidgeonState& state, const EngineEntryPoints& engine, uint8_t* const* templs, uint8_t* merged,
                   unsigned long* mergedLen);
DeviceResult Identify1Call(RidgeonState& state, const EngineEntryPoints& engine, const uint8_t* reference);
DeviceResult Identify2Call(RidgeonState& state, const EngineEntryPoints& engine, const uint8_t* candidate);
DeviceResult Identify3Call(RidgeonState& state, const EngineEntryPoints& engine);

}  // namespace kvr::device
