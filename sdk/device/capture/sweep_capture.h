// The capture road of KVRRX720Extract on an open capture session: wait for a
// finger, tune the exposure, record the sweep, stitch it, and turn the image
// into a template, a preview and a token block. The capture exports open and
// close the session; everything between lives here.
#pragma once

#include "sdk/device/device_result.h"

#include <cstdint>
#include <vector>

#include "capture_device.h"
#include "sdk/engine/api/rezo01.h"
#include "sweep_stitching.h"

namespace kvr::device {

struct RidgeonState;

// The engine's entry points the capture exports use. The library binds the
// engine's own exports; tests may bind others to make the engine fail.
struct EngineEntryPoints {
  int(KVR_STDCALL* initialize)();
  int(KVR_STDCALL* finalize)();
  int(KVR_STDCALL* extract)(int width, int height, unsigned char* image, unsigned char* templ,
                            unsigned long* templLen);
  int(KVR_STDCALL* generalize)(const unsigned char* const* templs, unsigned char* merged, unsigned long* mergedLen,
                               unsigned char mode);
  int(KVR_STDCALL* identifyStart)(const unsigned char* reference);
  int(KVR_STDCALL* identifyNext)(const unsigned char* candidate);
  int(KVR_STDCALL* identifyEnd)();
  int(KVR_STDCALL* setParameter)(int id, Rezo01ParameterValue value);
};

enum class FingerWait {
  Present,
  RecordAnyway,  // diagnostic mode on model 721 after the time-out: straight to recording
  TimedOut,
  Aborted,
  CommandFailed,  // a capture failed
};
FingerWait DetectFinger(RidgeonState& state, CaptureDevice& device, uint32_t startTick, uint32_t timeoutMs);

struct RecordedSweep {
  DeviceResult result = DeviceResult::Ok;  // or the error of a failed read
  std::vector<uint8_t> frames;  // decoded, back to back
  int frameCount = 0;
  int framesPerSecond = 0;
  uint8_t speedClass = 0;
};

// Records with SetControlState(2) until the finger leaves, rests, or the
// frame budget is used up. The caller sends SetControlState(1) afterwards.
RecordedSweep RecordSweep(RidgeonState& state, CaptureDevice& device);

// Speed class from the frame count of a sweep: 0 up to 300, 1 up to 800, else 2.
uint8_t SpeedClassOf(int frameCount);

// 0, 3 or 4 from the finger centre's distance to the strip's middle.
int CentringStatus(int fingerCentre, int tolerance);

// The 150 x 150 preview: rows whose index mod 32 is 17..31, columns 65..214.
void MakePreview(const std::vector<uint8_t>& image, uint8_t* preview);

// Turns the image by 180 degrees in place.
void RotateHalfTurn(std::vector<uint8_t>& image);

// Buffers of one KVRRX720Extract call.
struct ExtractBuffers {
  uint8_t* preview;
  uint8_t* tokenBlock;
  uint8_t* templ;
  unsigned long* templLen;
};

// Everything after the open with purpose 1: detection, exposure, recording,
// stitching and the outputs. Ends or closes the session and finalises the
// engine on every exit.
DeviceResult RunExtract(RidgeonState& state, CaptureDevice& device, const EngineEntryPoints& engine,
                        const ExtractBuffers& buffers, uint32_t startTick, uint32_t timeoutMs);

}  // namespace kvr::device
