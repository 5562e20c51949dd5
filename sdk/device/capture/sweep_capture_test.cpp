// The capture road's decisions driven by scripted frames: finger detection,
// the exposure step's register moves, when recording stops, and the stitched
// row count that lets extraction run.
#include "sweep_capture.h"

#include <gtest/gtest.h>

#include <functional>

#include "exposure_step.h"
#include "sdk/device/ridgeon_state.h"

namespace kvr::device {
namespace {

// A hashed texture in 20..219 that differs from row to row, so frames cut from different rows look
// like a moving finger; no pixel reaches bin 15.
uint8_t Texture(int row, int x) {
  uint32_t h = uint32_t(row) * 2654435761u ^ uint32_t(x) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return uint8_t(h % 200 + 20);
}

// A decoded frame of `lines` lines showing finger rows from `firstRow` on.
std::vector<uint8_t> FingerFrame(int firstRow, int lines = 16) {
  std::vector<uint8_t> frame(size_t(lines) * kLinePixels);
  for (int l = 0; l < lines; ++l)
    for (int x = 0; x < kLinePixels; ++x) frame[size_t(l) * kLinePixels + size_t(x)] = Texture(firstRow + l, x);
  return frame;
}
// 255 gives an empty strip and 0 a black one.
std::vector<uint8_t> Uniform(uint8_t value, int lines = 16) {
  return std::vector<uint8_t>(size_t(lines) * kLinePixels, value);
}

// A device whose frames come from scripts; every frame takes 2 ms.
class ScriptedDevice : public CaptureDevice {
 public:
  // Frames by capture index, white by default so no finger is found; recorded serves RecordSweep's
  // reads in the same way.
  std::function<std::vector<uint8_t>(int)> captured = [](int) { return Uniform(255); };
  std::function<std::vector<uint8_t>(int)> recorded = [](int) { return Uniform(255); };
  // failCaptureAt fails the capture whose index, counted over successful captures, equals it;
  // failReadAt fails the read with that index; -1 fails nothing.
  int failCaptureAt = -1;
  int failReadAt = -1;

  std::optional<std::vector<uint8_t>> Capture(const CaptureRegisters& r) override {
    now += 2;
    if (int(registers.size()) == failCaptureAt) return std::nullopt;
    registers.push_back(r);
    return captured(int(registers.size()) - 1);
  }
  bool ReadFrames(int frames, std::vector<uint8_t>& store) override {
    if (reads++ == failReadAt) return false;
    for (int f = 0; f < frames; ++f) {
      now += 2;
      const auto frame = recorded(framesRead++);
      store.insert(store.end(), frame.begin(), frame.end());
    }
    return true;
  }
  bool SetControlState(uint8_t state) override {
    controlStates.push_back(state);
    return true;
  }
  uint32_t TickCount() override { return now; }
  void ProcessPendingMessages() override { ++pumps; }
  void DebugOutput(const std::string& text) override { debug.push_back(text); }

  // Tests pass device.now as the start tick, so each time-out counts from the current moment.
  uint32_t now = 1000;
  std::vector<CaptureRegisters> registers;
  int reads = 0, framesRead = 0, pumps = 0;
  std::vector<uint8_t> controlStates;
  std::vector<std::string> debug;
};

class CaptureRoad : public ::testing::Test {
 protected:
  // Ridgeon() is shared state, so it is reset before and after every test.
  void SetUp() override {
    ResetRidgeonState();
    state.link.sensorModel = 720;
    state.link.rawRowBytes = 16;
    state.link.framesPerRead = 1;
    state.capture.frameBudget = 300;
    state.capture.minimumFrames = 60;
    state.capture.pairA[0] = 208;
    state.capture.pairA[1] = 24;
    state.capture.pairB[0] = 160;
    state.capture.pairB[1] = 40;
  }
  void TearDown() override { ResetRidgeonState(); }
  RidgeonState& state = Ridgeon();
  ScriptedDevice device;
};

TEST_F(CaptureRoad, DetectionOutcomes) {
  // No finger: frames until the time-out, the caller's messages handled between them.
  EXPECT_EQ(DetectFinger(state, device, device.now, 100), FingerWait::TimedOut);
  EXPECT_GE(device.registers.size(), 50u);
  EXPECT_EQ(device.pumps, int(device.registers.size()) - 1);

  // A finger: found on the first frame, and a stale abort is cleared.
  device.captured = [](int) { return FingerFrame(0); };
  state.abort.Set();
  EXPECT_EQ(DetectFinger(state, device, device.now, 100), FingerWait::Aborted) << "the abort is looked at before the finger";
  EXPECT_FALSE(state.abort.IsSet());
  EXPECT_EQ(DetectFinger(state, device, device.now, 100), FingerWait::Present);

  // The next capture fails while an abort is pending; the failure is reported and the abort is
  // cleared as well.
  device.failCaptureAt = int(device.registers.size());
  state.abort.Set();
  EXPECT_EQ(DetectFinger(state, device, device.now, 100), FingerWait::CommandFailed);
  EXPECT_FALSE(state.abort.IsSet());
}

TEST_F(CaptureRoad, DiagnosticModeOnModel721RecordsAfterTheTimeOut) {
  state.capture.diagnosticMode = true;
  EXPECT_EQ(DetectFinger(state, device, device.now, 10), FingerWait::TimedOut) << "model 720 just times out";
  state.link.sensorModel = 721;
  // Model 721 frames have 8 lines, so the scripted frames are rebuilt to match.
  state.link.rawRowBytes = 8;
  device.captured = [](int) { return Uniform(255, 8); };
  EXPECT_EQ(DetectFinger(state, device, device.now, 10), FingerWait::RecordAnyway);
  EXPECT_EQ(state.capture.minimumFrames, 1500);
}

TEST_F(CaptureRoad, ExposureStepRaisesTheRegistersOnABlackStrip) {
  device.captured = [](int) { return Uniform(0); };
  ASSERT_EQ(RunExposureStep(state, device), DeviceResult::TooFewRows);  // a black strip does not move
  ASSERT_GE(device.registers.size(), 2u);
  EXPECT_EQ(device.registers[0].r2, 208);
  EXPECT_EQ(device.registers[0].r3, DerivedR3(720, 208));
  EXPECT_EQ(device.registers[1].r2, 224) << "black fraction above 0.8 raises r2";
  EXPECT_EQ(device.registers[1].r3, DerivedR3(720, 208) + 4) << "mode 0 steps r3 up";
  // Afterwards s1..s3 hold 0xFC and pair A (208, 24), not the stepped registers of the later
  // captures.
  EXPECT_EQ(state.capture.s1, 0xFC);
  EXPECT_EQ(state.capture.s2, 208);
  EXPECT_EQ(state.capture.s3, 24);
}

// Uncovered frames bring no new frame, until the tenth iteration switches to
// the alternate register 1 with pair B once; then ten frames test motion.
TEST_F(CaptureRoad, ExposureStepSwitchesOnceOnAnEmptyStrip) {
  ASSERT_EQ(RunExposureStep(state, device), DeviceResult::TooFewRows);
  ASSERT_EQ(device.registers.size(), 1u + 1u + 10u);
  EXPECT_EQ(device.registers[1].r1, 0xFE);
  EXPECT_EQ(device.registers[1].r2, 160);
  EXPECT_EQ(device.registers[1].r3, DerivedR3(720, 160));
}

TEST_F(CaptureRoad, ExposureStepKeepsTheTunedRegistersForAMovingFinger) {
  // Each capture is cut three texture rows further on, so the finger moves and the step succeeds.
  device.captured = [](int n) { return FingerFrame(3 * n); };
  ASSERT_EQ(RunExposureStep(state, device), DeviceResult::Ok);
  const CaptureRegisters& last = device.registers.back();
  EXPECT_EQ(state.capture.s1, last.r1);
  EXPECT_EQ(state.capture.s2, last.r2);
  EXPECT_EQ(state.capture.s3, last.r3);
  // A pending abort makes the step return Aborted and clears the flag.
  state.abort.Set();
  EXPECT_EQ(RunExposureStep(state, device), DeviceResult::Aborted);
  EXPECT_FALSE(state.abort.IsSet());
}

TEST_F(CaptureRoad, RecordingStops) {
  struct Case {
    const char* name;
    int framesPerRead;
    std::function<std::vector<uint8_t>(int)> frames;
    int expectedFrames;
  } cases[] = {
      // The finger leaves after 80 frames: the first white frame past the minimum ends it.
      {"finger leaves", 1, [](int n) { return n < 80 ? FingerFrame(2 * n) : Uniform(255); }, 81},
      {"finger leaves, ten per read", 10, [](int n) { return n < 80 ? FingerFrame(2 * n) : Uniform(255); }, 90},
      {"finger leaves early", 1, [](int n) { return n < 20 ? FingerFrame(2 * n) : Uniform(255); }, 60},
      // A resting finger: eleven still frames once the minimum is reached.
      {"finger rests", 1, [](int) { return FingerFrame(0); }, 60},
      {"budget", 10, [](int n) { return FingerFrame(2 * n); }, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDevice scripted;
    scripted.recorded = c.frames;
    state.link.framesPerRead = uint8_t(c.framesPerRead);
    const RecordedSweep sweep = RecordSweep(state, scripted);
    EXPECT_EQ(sweep.result, DeviceResult::Ok);
    EXPECT_EQ(sweep.frameCount, c.expectedFrames);
    EXPECT_EQ(sweep.frames.size(), size_t(c.expectedFrames) * 16 * kLinePixels);
    // Every recorded frame takes 2 ms on the scripted clock: 1000 / 2 = 500.
    EXPECT_EQ(sweep.framesPerSecond, 500);
    // RecordSweep sends only state 2 and leaves state 1 to its caller.
    EXPECT_EQ(scripted.controlStates, std::vector<uint8_t>{2});
  }
  // The fixture's device fails its fourth read, since reads are counted from 0.
  device.failReadAt = 3;
  EXPECT_EQ(RecordSweep(state, device).result, DeviceResult::CommandFailed);
}

TEST(CaptureRules, SpeedClassAndCentring) {
  EXPECT_EQ(SpeedClassOf(300), 0);
  EXPECT_EQ(SpeedClassOf(301), 1);
  EXPECT_EQ(SpeedClassOf(800), 1);
  EXPECT_EQ(SpeedClassOf(801), 2);
  struct Case {
    int centre, status;
  } cases[] = {{96, 0}, {110, 0}, {111, 3}, {82, 0}, {81, 4}, {0, 4}, {191, 3}};
  for (const Case& c : cases) EXPECT_EQ(CentringStatus(c.centre, 15), c.status) << c.centre;
}

TEST(CaptureRules, PreviewTakesTheLowerRowsOfEachBandAndTheMiddleColumns) {
  std::vector<uint8_t> image(kImageBytes);
  for (int r = 0; r < kImageHeight; ++r)
    for (int c = 0; c < kImageWidth; ++c) image[size_t(r) * kImageWidth + size_t(c)] = uint8_t(r ^ c);
  std::vector<uint8_t> preview(150 * 150);
  MakePreview(image, preview.data());
  EXPECT_EQ(preview[0], uint8_t(17 ^ 65));
  EXPECT_EQ(preview[149], uint8_t(17 ^ 214));
  EXPECT_EQ(preview[15 * 150], uint8_t(49 ^ 65)) << "row 31 is followed by row 49";
  EXPECT_EQ(preview.back(), uint8_t(319 ^ 214));
  RotateHalfTurn(image);
  // The last pixel, row 319 and column 279, comes first, so the image is 280 columns by 320 rows.
  EXPECT_EQ(image[0], uint8_t(319 ^ 279));
}

int extractCalls = 0;
// Counts its calls and fails, so RunExtract ends in NoTemplate once extraction has been tried.
int KVR_STDCALL CountingExtract(int, int, unsigned char*, unsigned char*, unsigned long*) {
  ++extractCalls;
  return -1;
}
// Used for finalize, which RunExtract calls on every exit.
int KVR_STDCALL Nothing() { return 0; }

// Extraction needs more than 100 stitched rows: the sweep is cut where the
// stitcher gives exactly 100 and 101 rows.
TEST_F(CaptureRoad, ExtractionNeedsMoreThanOneHundredRows) {
  // Finger frames one texture row apart, followed by white frames.
  auto sweepOf = [](int fingerFrames) {
    return [fingerFrames](int n) { return n < fingerFrames ? FingerFrame(n) : Uniform(255); };
  };
  // Stitches the finger frames plus the first white frame, which is what RecordSweep keeps once
  // the minimum has passed, using the speed class of that count.
  auto rowsOf = [&](int fingerFrames) {
    std::vector<uint8_t> frames;
    for (int n = 0; n <= fingerFrames; ++n) {
      const auto f = sweepOf(fingerFrames)(n);
      frames.insert(frames.end(), f.begin(), f.end());
    }
    return StitchSweep(SweepFramesOf(frames, 720), SpeedClassOf(fingerFrames + 1)).rows;
  };
  int cut100 = 0, cut101 = 0;
  // Zero marks a count not yet found. Counts start at 60, so a real cut is never zero, and the
  // search stops once both are known.
  for (int n = 60; n < 200 && !(cut100 && cut101); ++n) {
    if (rowsOf(n) == 100) cut100 = n;
    if (rowsOf(n) == 101) cut101 = n;
  }
  ASSERT_TRUE(cut100 && cut101);

  EngineEntryPoints engine{};
  engine.finalize = Nothing;
  engine.extract = CountingExtract;
  std::vector<uint8_t> preview(150 * 150), block(9216), templ(496);
  unsigned long length = 0;
  const ExtractBuffers buffers{preview.data(), block.data(), templ.data(), &length};
  // A 10-frame minimum lets each sweep stop at its first white frame.
  state.capture.minimumFrames = 10;
  // At 100 rows extraction is never called; at 101 it is called once and fails. Both paths end the
  // recording with state 1.
  for (const auto& [cut, expected, calls] : {std::tuple{cut100, DeviceResult::TooFewRows, 0}, std::tuple{cut101, DeviceResult::NoTemplate, 1}}) {
    SCOPED_TRACE(cut);
    extractCalls = 0;
    ScriptedDevice scripted;
    // Captures three rows apart show a moving finger, so detection and the exposure step succeed.
    scripted.captured = [](int n) { return FingerFrame(3 * n); };
    scripted.recorded = sweepOf(cut);
    EXPECT_EQ(RunExtract(state, scripted, engine, buffers, scripted.now, 5000), expected);
    EXPECT_EQ(extractCalls, calls);
    EXPECT_EQ(scripted.controlStates, (std::vector<uint8_t>{2, 1}));
  }
}

std::vector<uint8_t> extractedImage;
// Keeps the image the engine received and reports a 40-byte template filled with 0x5A.
int KVR_STDCALL ImageKeepingExtract(int width, int height, unsigned char* image, unsigned char* templ,
                                    unsigned long* templLen) {
  extractedImage.assign(image, image + size_t(width) * size_t(height));
  std::fill(templ, templ + 40, uint8_t(0x5A));
  *templLen = 40;
  return 1;
}

// The outputs of a successful capture: the template as the engine made it
// (enciphering off here), the status, the preview from the image the engine
// saw, turned by 180 degrees for hiding pattern 11, and a token.
TEST_F(CaptureRoad, OutputsOfASuccessfulCapture) {
  // With enciphering off, only the engine's 40 bytes are copied, so templ[40] keeps its 0.
  state.encipherTemplates = 0;
  state.capture.minimumFrames = 10;
  EngineEntryPoints engine{};
  engine.finalize = Nothing;
  engine.extract = ImageKeepingExtract;
  for (const int pattern : {1, 11}) {
    SCOPED_TRACE(pattern);
    state.login.patternNumber = pattern;
    ScriptedDevice scripted;
    scripted.captured = [](int n) { return FingerFrame(3 * n); };
    // 150 moving frames followed by white give the stitcher enough rows for extraction.
    scripted.recorded = [](int n) { return n < 150 ? FingerFrame(2 * n) : Uniform(255); };
    std::vector<uint8_t> preview(150 * 150), block(9216), templ(496, 0);
    unsigned long length = 0;
    ASSERT_EQ(RunExtract(state, scripted, engine, ExtractBuffers{preview.data(), block.data(), templ.data(), &length},
                         scripted.now, 5000),
              DeviceResult::Ok);
    EXPECT_EQ(length, 40u);
    EXPECT_EQ(templ[39], 0x5A);
    EXPECT_EQ(templ[40], 0) << "nothing past the template's length";
    EXPECT_EQ(state.capture.status, 0) << "the texture covers the whole strip";
    EXPECT_EQ(state.login.attemptCounter, 10);
    // The expected preview is built from the image the engine saw, turned for pattern 11 just as
    // RunExtract turns it after extraction.
    std::vector<uint8_t> image = extractedImage;
    if (pattern == 11) RotateHalfTurn(image);
    std::vector<uint8_t> expected(150 * 150);
    MakePreview(image, expected.data());
    EXPECT_EQ(preview, expected);
    EXPECT_EQ(scripted.controlStates, (std::vector<uint8_t>{2, 1}));
  }
}

TEST_F(CaptureRoad, DiagnosticModeWritesTheSweepLine) {
  state.capture.diagnosticMode = true;
  // White from frame 30 stops the sweep at 31 frames at 500 fps, and model 720 keeps the minimum
  // at 10. So few frames stitch too few rows, so the unset extract entry is never reached.
  state.capture.minimumFrames = 10;
  EngineEntryPoints engine{};
  engine.finalize = Nothing;
  device.captured = [](int n) { return FingerFrame(3 * n); };
  device.recorded = [](int n) { return n < 30 ? FingerFrame(2 * n) : Uniform(255); };
  std::vector<uint8_t> preview(150 * 150), block(9216), templ(496);
  unsigned long length = 0;
  EXPECT_EQ(RunExtract(state, device, engine, ExtractBuffers{preview.data(), block.data(), templ.data(), &length},
                       device.now, 5000),
            DeviceResult::TooFewRows);
  ASSERT_EQ(device.debug.size(), 1u);
  EXPECT_EQ(device.debug[0], "SweepStopFrame= 10, FrameCount= 31, FramePerSecond=500");
}

}  // namespace
}  // namespace kvr::device
