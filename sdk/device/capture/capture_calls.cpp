/*
 * Runs the capture-side exports: extracting a template, merging three templates into one, and a
 * three-step identify sequence. Each export first checks CaptureRefused, then OpenForCapture opens
 * the sensor, captures one frame and initializes the engine with kCaptureParameters. Identify1Call
 * starts a match against a reference, Identify2Call feeds candidates, and Identify3Call ends it
 * and finalizes the engine, so they are called in that order. Templates reach the engine as
 * zero-filled copies, deciphered first when state.encipherTemplates is set.
 */
#include "capture_calls.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "sdk/device/discovery/device_discovery.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/device/session.h"
#include "sensor_setup.h"
#include "template_protection.h"

namespace kvr::device {
namespace {

// The engine's settings for capture: write the processed image back (3),
// report the quality (1), match threshold 48, merge threshold 48, and the
// profile of this sensor (800).
constexpr struct {
  int id;
  unsigned value;
} kCaptureParameters[] = {{10002, 3}, {10001, 1}, {200, 48}, {300, 48}, {1000, 800}};

// Room handed to engine.generalize for its output; GenFeatureCall still rejects any length above
// kProtectedTemplateBytes.
constexpr size_t kMergedTemplateRoom = 22529;

// A template as the engine reads it: deciphered when templates travel
// enciphered, in a zero-filled buffer either way.
bool EngineCopy(const RidgeonState& state, const uint8_t* templ, std::vector<uint8_t>& copy) {
  // Only kProtectedTemplateBytes come from the caller and the rest stays zero; deciphering happens
  // in the copy, so the caller's buffer is untouched. Returns false only when the key cannot be
  // loaded.
  copy.assign(kDecipheredTemplateRoom, 0);
  std::memcpy(copy.data(), templ, kProtectedTemplateBytes);
  if (!state.encipherTemplates) return true;
  const auto key = LoadTemplateKey();
  if (!key) return false;
  DecipherTemplate(*key, copy.data());
  return true;
}

// The decoded frame is discarded; callers only learn whether the capture with the five registers
// from state.capture succeeded.
bool CaptureOneFrame(RidgeonState& state) {
  const CaptureSettings& c = state.capture;
  return CaptureDecodedFrame(state.link, CaptureRegisters{c.s0, c.s1, c.s2, c.s3, c.s4}).has_value();
}

}  // namespace

bool CaptureRefused(const RidgeonState& state) {
  // Refused only on a hub port when fullSpeed is exactly 1.
  return state.link.carrier == CarrierKind::HubPort && state.fullSpeed == 1;
}

DeviceResult OpenForCapture(RidgeonState& state, const EngineEntryPoints& engine) {
  // The capture purpose lasts only for OpenSensor; discover is restored whether or not the open
  // succeeds.
  state.openPurpose = kOpenCapture;
  const DeviceResult opened = OpenSensor(state);
  state.openPurpose = kOpenDiscover;
  // A full-speed link still counts as opened.
  if (opened != DeviceResult::Ok && opened != DeviceResult::FullSpeedLink) {
    CloseSession();
    return opened;
  }
  if (!CaptureOneFrame(state)) {
    CloseSession();
    return DeviceResult::CommandFailed;
  }
  // Parameters are set in table order, and the first non-zero reply skips the rest; either failure
  // finalizes the engine.
  bool refused = engine.initialize() != 0;
  for (const auto& parameter : kCaptureParameters) {
    if (refused) break;
    refused = engine.setParameter(parameter.id, parameter.value) != 0;
  }
  if (refused) {
    engine.finalize();
    CloseSession();
    return DeviceResult::EngineRefused;
  }
  return DeviceResult::Ok;
}

DeviceResult ExtractCall(RidgeonState& state, const EngineEntryPoints& engine, const ExtractBuffers& buffers,
                uint32_t timeoutMs, CaptureDevice* device) {
  // NothingDone returns before a token is issued, while Busy returns after it.
  if (CaptureRefused(state)) return DeviceResult::NothingDone;
  const uint32_t start = platform::CurrentPlatform().system.TickCount();
  // A fresh token even when no finger comes: the caller may log in with it.
  std::memset(buffers.preview, 255, 150 * 150);
  std::memset(buffers.tokenBlock, 255, 9216);
  IssueToken(state.login, buffers.tokenBlock, CurrentTokenSeeds());
  if (state.busy == 1) return DeviceResult::Busy;
  if (const DeviceResult opened = OpenForCapture(state, engine); opened != DeviceResult::Ok) return opened;
  state.busy = 1;
  state.abort.Clear();
  LinkCaptureDevice link(state);
  // A caller-supplied device takes precedence; the link-backed one lives only for this call.
  return RunExtract(state, device ? *device : link, engine, buffers, start, timeoutMs);
}

int GenFeatureCall(RidgeonState& state, const EngineEntryPoints& engine, uint8_t* const* templs, uint8_t* merged,
                   unsigned long* mergedLen) {
  // Unlike the other exports, this one returns the exported integer code.
  if (CaptureRefused(state)) return ToExported(DeviceResult::FullSpeedRefused);
  if (const DeviceResult opened = OpenForCapture(state, engine); opened != DeviceResult::Ok) return ToExported(opened);
  // A second frame, after the one OpenForCapture already took.
  if (!CaptureOneFrame(state)) {
    CloseSession();
    engine.finalize();
    return ToExported(DeviceResult::CommandFailed);
  }
  std::vector<uint8_t> copies[3];
  std::optional<TemplateKey> key;
  if (state.encipherTemplates) key = LoadTemplateKey();
  // The engine is already initialized here, so this failure must finalize it too.
  if (state.encipherTemplates && !key) {
    CloseSession();
    engine.finalize();
    return ToExported(DeviceResult::CommandFailed);
  }
  const unsigned char* inputs[3];
  for (int i = 0; i < 3; ++i) {
    // The caller's templates are left deciphered, as callers of this export expect.
    if (key) DecipherTemplate(*key, templs[i]);
    copies[i].assign(kDecipheredTemplateRoom, 0);
    std::memcpy(copies[i].data(), templs[i], kProtectedTemplateBytes);
    inputs[i] = copies[i].data();
  }
  std::vector<uint8_t> out(kMergedTemplateRoom, 0);
  unsigned long length = 0;
  int result = engine.generalize(inputs, out.data(), &length, state.capture.mergeMode);
  // Even a successful generalize is turned into NoTemplate when its output would not fit the
  // protected size.
  if (result >= 0 && length > kProtectedTemplateBytes) {
    platform::CurrentPlatform().system.DebugOutput("KVRRX720GenFeature: merged template of " +
                                                   std::to_string(length) + " bytes does not fit 496");
    result = ToExported(DeviceResult::NoTemplate);
  }
  if (result < 0) {
    CloseSession();
    engine.finalize();
    return result;
  }
  if (key) {
    EncipherTemplate(*key, out.data());
    // Enciphered output is always reported at the protected size, whatever length generalize
    // returned.
    length = kProtectedTemplateBytes;
  }
  std::memcpy(merged, out.data(), key ? kProtectedTemplateBytes : length);
  *mergedLen = length;
  // A positive engine result ends the capture instead of closing the session.
  if (result > 0)
    EndCapture();
  else
    CloseSession();
  engine.finalize();
  return ToExported(DeviceResult::Ok);
}

DeviceResult Identify1Call(RidgeonState& state, const EngineEntryPoints& engine, const uint8_t* reference) {
  if (CaptureRefused(state)) return DeviceResult::FullSpeedRefused;
  if (const DeviceResult opened = OpenForCapture(state, engine); opened != DeviceResult::Ok) return opened;
  if (!CaptureOneFrame(state)) {
    CloseSession();
    return DeviceResult::CommandFailed;
  }
  std::vector<uint8_t> copy;
  // A key that cannot be loaded gives -1, so it is reported as IdentifyNotStarted.
  const int result = EngineCopy(state, reference, copy) ? engine.identifyStart(copy.data()) : -1;
  // The session closes, but the engine stays initialized for Identify2Call and Identify3Call.
  CloseSession();
  return result < 0 ? DeviceResult::IdentifyNotStarted : DeviceResult::Ok;
}

DeviceResult Identify2Call(RidgeonState& state, const EngineEntryPoints& engine, const uint8_t* candidate) {
  if (CaptureRefused(state)) return DeviceResult::FullSpeedRefused;
  std::vector<uint8_t> copy;
  // Opens nothing and relies on the engine state left by Identify1Call.
  const int result = EngineCopy(state, candidate, copy) ? engine.identifyNext(copy.data()) : -1;
  CloseSession();
  return result < 0 ? DeviceResult::NoMatch : DeviceResult::Ok;
}

DeviceResult Identify3Call(RidgeonState& state, const EngineEntryPoints& engine) {
  if (CaptureRefused(state)) return DeviceResult::FullSpeedRefused;
  const int result = engine.identifyEnd();
  CloseSession();
  // Finalizes the engine that Identify1Call initialized and left running.
  engine.finalize();
  return result < 0 ? DeviceResult::IdentifyNotEnded : DeviceResult::Ok;
}

}  // namespace kvr::device
