/*
 * Runs a capture from the first look for a finger to the finished template, through a
 * CaptureDevice whose link-backed form issues the vendor commands. DetectFinger polls single
 * frames until the strip's lower half darkens, and RunExposureStep tunes the capture registers.
 * RecordSweep then streams frames between SetControlState(2) and the caller's SetControlState(1)
 * until the finger leaves, rests or the budget runs out. RunExtract chains these steps, stitches
 * the frames, hands the image to the engine's extract entry point and fills the caller's template,
 * preview and token buffers. The shared RidgeonState carries the capture settings, the abort flag
 * and the link's sensor shape from step to step.
 */
#include "sweep_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exposure_step.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "sdk/device/ridgeon_state.h"
#include "sdk/device/session.h"
#include "sdk/device/transport/device_commands.h"
#include "sensor_setup.h"
#include "template_protection.h"

namespace kvr::device {
namespace {

// A stitched image needs more rows than this to reach the engine; exactly 100 rows ends in
// TooFewRows.
constexpr int kStitchMinimumRows = 100;
// Count of consecutive frames whose StillSignature changes by less than 2 at which recording
// treats the finger as resting.
constexpr int kStillFrameLimit = 11;
// Set when model 721 in diagnostic mode records after the time-out; RunExtract lowers it to
// kNormalMinimumFrames721 once the sweep is in.
constexpr int kDiagnosticMinimumFrames = 1500;
constexpr int kNormalMinimumFrames721 = 200;
// Room for any template the engine writes; what crosses the interface must
// fit the caller's 496 bytes.
constexpr size_t kEngineTemplateRoom = 22529;
// Hiding pattern that turns the image half a turn after extraction, so only the preview is turned.
constexpr int kRotatedPattern = 11;
constexpr size_t kUserModeRequestLimit = 4096;

// Twice the integer mean of the frame's second half, counted over the whole
// frame's size: below the finger threshold a finger covers the strip.
int HalfFrameLevel(const uint8_t* frame, size_t frameBytes) {
  long sum = 0;
  for (size_t i = frameBytes / 2; i < frameBytes; ++i) sum += frame[i];
  // Dividing by the whole size halves the mean of the second half, and the factor 2 restores it
  // with the fraction lost: a 16-line frame of 3072 bytes, all 255, gives 391680 / 3072 = 127,
  // then 254.
  return int(sum / long(frameBytes)) * 2;
}

// The brightness signature of a frame's second half that tells a resting
// finger: bins weighted 15 (black) down to 1, white not counted.
int StillSignature(const uint8_t* frame, int lines) {
  // Sixteen bins of 16 grey levels each, over the 160 columns 16..175 of every line in the lower
  // half.
  std::array<long, 16> bins{};
  for (int line = lines / 2; line < lines; ++line)
    for (int x = 16; x <= 175; ++x) ++bins[frame[size_t(line) * kLinePixels + size_t(x)] / 16];
  long weighted = 0;
  for (int b = 0; b < 15; ++b) weighted += bins[size_t(b)] * (15 - b);
  // Bin 15 (240..255) adds nothing. A black 16-line frame scores 8 x 160 x 15 = 19200, which
  // scales to 19200 * 100 / 640 = 3000.
  return int(weighted * 100 / 640);
}

void Finalize(const EngineEntryPoints& engine) { engine.finalize(); }

// Closes after a failure once recording has started.
DeviceResult FailAfterRecordingStarted(CaptureDevice& device, const EngineEntryPoints& engine, DeviceResult result) {
  // State 1 ends the recording that RecordSweep began with state 2, before the session is closed.
  device.SetControlState(1);
  CloseSession();
  Finalize(engine);
  return result;
}

}  // namespace

std::optional<std::vector<uint8_t>> LinkCaptureDevice::Capture(const CaptureRegisters& registers) {
  return CaptureDecodedFrame(state_.link, registers);
}

bool LinkCaptureDevice::ReadFrames(int frames, std::vector<uint8_t>& store) {
  const FrameGeometry geometry = GeometryOf(state_.link);
  // Size of one undecoded frame. Decoding runs once over every frame after all requests have
  // landed.
  const size_t frameBytes = geometry.RawFrameBytes();
  // A hub request carries at most 4096 bytes: on the user-mode path four
  // model-721 frames (6144 bytes) come in two requests of whole frames.
  const int perRequest =
      state_.link.carrier == CarrierKind::HubPort ? std::max(1, int(kUserModeRequestLimit / frameBytes)) : frames;
  std::vector<uint8_t> raw(frameBytes * size_t(frames));
  for (int done = 0; done < frames; done += perRequest) {
    const int now = std::min(perRequest, frames - done);
    const size_t bytes = frameBytes * size_t(now);
    // The length travels as a count of 512-byte blocks in one byte: two model-721 frames of 1536
    // bytes are 3072 bytes, sent as 6. Each chunk lands at its own frame offset in raw, and a
    // failed request returns false before anything is appended to store.
    if (!kvr::device::ReadFrameBuffer(state_.link, uint8_t(bytes / 512), raw.data() + frameBytes * size_t(done)))
      return false;
  }
  const auto decoded = DecodeFrames(raw.data(), raw.size(), size_t(frames), geometry);
  store.insert(store.end(), decoded.begin(), decoded.end());
  return true;
}

bool LinkCaptureDevice::SetControlState(uint8_t state) { return kvr::device::SetControlState(state_.link, state); }

uint32_t LinkCaptureDevice::TickCount() { return platform::CurrentPlatform().system.TickCount(); }

// The caller's dialog stays responsive while the capture polls for a finger.
void LinkCaptureDevice::ProcessPendingMessages() { platform::CurrentUi().windows.PumpMessages(); }

void LinkCaptureDevice::DebugOutput(const std::string& text) { platform::CurrentPlatform().system.DebugOutput(text); }

// The tick difference is unsigned, so a tick counter that wraps still yields the elapsed time.
FingerWait DetectFinger(RidgeonState& state, CaptureDevice& device, uint32_t startTick, uint32_t timeoutMs) {
  CaptureSettings& c = state.capture;
  for (;;) {
    const auto frame = device.Capture(CaptureRegisters{c.s0, c.s1, c.s2, c.s3, c.s4});
    if (!frame) {
      state.abort.Clear();
      return FingerWait::CommandFailed;
    }
    // The abort is read before the frame is judged, so on the same frame an abort wins over a
    // finger.
    const bool aborted = state.abort.IsSet();
    if (device.TickCount() - startTick > timeoutMs || aborted) {
      // In this case an abort pending at the time-out still leads to recording, and the flag is
      // left set.
      if (c.diagnosticMode && state.link.sensorModel == 721) {
        c.minimumFrames = kDiagnosticMinimumFrames;
        return FingerWait::RecordAnyway;
      }
      if (aborted) {
        state.abort.Clear();
        return FingerWait::Aborted;
      }
      return FingerWait::TimedOut;
    }
    // A finger darkens the lower half below fingerThreshold. Messages are pumped only between
    // frames that show no finger.
    if (HalfFrameLevel(frame->data(), frame->size()) < c.fingerThreshold) {
      state.abort.Clear();
      return FingerWait::Present;
    }
    device.ProcessPendingMessages();
  }
}

uint8_t SpeedClassOf(int frameCount) { return frameCount < 301 ? 0 : frameCount < 801 ? 1 : 2; }

RecordedSweep RecordSweep(RidgeonState& state, CaptureDevice& device) {
  RecordedSweep sweep;
  const CaptureSettings& c = state.capture;
  // rawRowBytes serves here as the line count of a decoded frame; each line is kLinePixels wide.
  const int lines = state.link.rawRowBytes;
  const size_t frameBytes = size_t(lines) * kLinePixels;
  // A framesPerRead of zero still reads one frame per request.
  const int perRead = std::max<int>(1, state.link.framesPerRead);
  if (!device.SetControlState(2)) {
    sweep.result = DeviceResult::CommandFailed;
    return sweep;
  }
  // One allocation for the whole budget (plus the last read's overshoot).
  sweep.frames.reserve((size_t(c.frameBudget) + size_t(perRead)) * frameBytes);
  const uint32_t start = device.TickCount();
  int previous = 0, still = 0;
  while (sweep.frameCount < c.frameBudget) {
    if (!device.ReadFrames(perRead, sweep.frames)) {
      sweep.result = DeviceResult::CommandFailed;
      return sweep;
    }
    // Each newly read frame updates the still counter: a signature within 1 of the previous one
    // adds one, and a larger change resets it. The counter carries across reads.
    for (int f = 0; f < perRead; ++f) {
      const int signature = StillSignature(&sweep.frames[size_t(sweep.frameCount + f) * frameBytes], lines);
      still = std::abs(signature - previous) < 2 ? still + 1 : 0;
      previous = signature;
    }
    sweep.frameCount += perRead;
    // Only the last frame read is tested. With 10 frames per read, a finger gone at frame 80 stops
    // the sweep at 90, and the count can pass frameBudget by up to framesPerRead - 1.
    if (sweep.frameCount >= c.minimumFrames) {
      const uint8_t* last = &sweep.frames[size_t(sweep.frameCount - 1) * frameBytes];
      if (HalfFrameLevel(last, frameBytes) > c.fingerThreshold || still >= kStillFrameLimit) break;
    }
  }
  // At least 1 ms, so a read that took no measurable time divides safely: 60 frames at 2 ms each
  // give 60000 / 120 = 500.
  const uint32_t elapsed = std::max<uint32_t>(1, device.TickCount() - start);
  sweep.framesPerSecond = int(int64_t(sweep.frameCount) * 1000 / elapsed);
  sweep.speedClass = SpeedClassOf(sweep.frameCount);
  return sweep;
}

int CentringStatus(int fingerCentre, int tolerance) {
  // With the middle at 96 and a tolerance of 15, a centre of 111 gives 3, 81 gives 4, and 82..110
  // give 0.
  const int off = fingerCentre - kLinePixels / 2;
  if (off >= tolerance) return 3;
  if (off <= -tolerance) return 4;
  return 0;
}

void MakePreview(const std::vector<uint8_t>& image, uint8_t* preview) {
  size_t out = 0;
  for (int r = 0; r < kImageHeight; ++r) {
    // Keeps rows 17..31 of each 32-row band, 15 per band, so ten bands of a 320-row image fill the
    // 150 preview rows.
    if (r % 32 < 17) continue;
    std::memcpy(preview + out, &image[size_t(r) * kImageWidth + 65], 150);
    out += 150;
  }
}

// Reversing the row-major buffer maps pixel (r, c) to (height-1-r, width-1-c).
void RotateHalfTurn(std::vector<uint8_t>& image) { std::reverse(image.begin(), image.end()); }

DeviceResult RunExtract(RidgeonState& state, CaptureDevice& device, const EngineEntryPoints& engine,
                        const ExtractBuffers& buffers, uint32_t startTick, uint32_t timeoutMs) {
  CaptureSettings& c = state.capture;
  for (;;) {
    // After each TooFewRows from the exposure step, this waits for a finger again. RecordAnyway
    // skips the exposure step entirely.
    const FingerWait detected = DetectFinger(state, device, startTick, timeoutMs);
    if (detected == FingerWait::RecordAnyway) break;
    if (detected != FingerWait::Present) {
      // Nothing has been recorded yet, so the session ends without a change of control state.
      EndCapture();
      Finalize(engine);
      return detected == FingerWait::TimedOut  ? DeviceResult::NothingDone
             : detected == FingerWait::Aborted ? DeviceResult::Aborted
                                               : DeviceResult::CommandFailed;
    }
    const DeviceResult exposure = RunExposureStep(state, device);
    if (exposure == DeviceResult::Ok) break;
    if (exposure != DeviceResult::TooFewRows) {
      CloseSession();
      Finalize(engine);
      return exposure;
    }
  }

  RecordedSweep sweep = RecordSweep(state, device);
  if (sweep.result != DeviceResult::Ok) return FailAfterRecordingStarted(device, engine, sweep.result);
  c.framesPerSecond = sweep.framesPerSecond;
  c.speedClass = sweep.speedClass;
  if (c.diagnosticMode) {
    // The minimum is restored before the line is built, so for model 721 the line shows 200 rather
    // than the 1500 set at a diagnostic time-out.
    if (state.link.sensorModel == 721) c.minimumFrames = kNormalMinimumFrames721;
    char line[128];
    std::snprintf(line, sizeof line, "SweepStopFrame= %d, FrameCount= %d, FramePerSecond=%d", c.minimumFrames,
                  sweep.frameCount, sweep.framesPerSecond);
    device.DebugOutput(line);
  }

  SweepFrames frames = SweepFramesOf(sweep.frames, state.link.sensorModel);
  frames.frameCount = sweep.frameCount;
  StitchedSweep stitched = StitchSweep(frames, c.speedClass);
  state.busy = 0;
  if (stitched.rows <= kStitchMinimumRows) {
    device.SetControlState(1);
    EndCapture();
    Finalize(engine);
    return DeviceResult::TooFewRows;
  }

  // The engine writes into room far larger than the caller's buffer; a template is copied out only
  // if it fits kProtectedTemplateBytes.
  std::vector<uint8_t> templ(kEngineTemplateRoom, 0);
  unsigned long length = 0;
  const int extracted = engine.extract(kImageWidth, kImageHeight, stitched.image.data(), templ.data(), &length);
  Finalize(engine);
  if (extracted < 0 || length > kProtectedTemplateBytes) {
    if (extracted >= 0)
      device.DebugOutput("KVRRX720Extract: template of " + std::to_string(length) + " bytes does not fit 496");
    c.status = 5;
    return FailAfterRecordingStarted(device, engine, DeviceResult::NoTemplate);
  }
  if (state.encipherTemplates) {
    const auto key = LoadTemplateKey();
    if (!key) return FailAfterRecordingStarted(device, engine, DeviceResult::CommandFailed);
    EncipherTemplate(*key, templ.data());
    // An enciphered template is reported at the full protected size, whatever length the engine
    // gave.
    length = kProtectedTemplateBytes;
  }
  std::memcpy(buffers.templ, templ.data(), state.encipherTemplates ? kProtectedTemplateBytes : length);
  *buffers.templLen = length;

  c.status = CentringStatus(stitched.fingerCentre, c.centringTolerance);
  // The engine has already seen the unturned image.
  if (state.login.patternNumber == kRotatedPattern) RotateHalfTurn(stitched.image);
  MakePreview(stitched.image, buffers.preview);
  IssueToken(state.login, buffers.tokenBlock, CurrentTokenSeeds());

  device.SetControlState(1);
  EndCapture();
  Finalize(engine);
  return DeviceResult::Ok;
}

}  // namespace kvr::device
