// The sweep sensor: a strip 192 pixels wide over which a finger image moves.
// Each frame is rendered from the finger's position, the sensor registers and
// a little noise, then encoded the way the bridge delivers it.
//
// Exposure: every pixel's brightness is
//   level - gain * 255 * darkness,   level = 16 + r2 + r3,  gain = (r1 & 0x3F) / 48
// clipped to 0..255, where darkness is 0 for no finger and
// pressure * (255 - grey) / 255 under the finger. The empty strip therefore
// reads white only once r2/r3 are high enough, and a finger shows contrast
// only for a fitting pair: calibration has a real optimum to find.
//
// Raw frame layout (decoded line j of 0..L-1, column c of 0..191; L = 16 for
// model 720, 8 for model 721): the darkness u = 255 - brightness of (j, c)
// is pixel k = j + (191 - c) * L of the frame's pixel stream.
// - model 720, 8-bit: one pixel per byte; the stream lags 5 bytes behind the
//   frame, so bytes 0..4 carry the previous frame's last 5 pixels and pixel k
//   is byte k + 5 (3072 bytes).
// - model 720, three-bit: the same lagged stream, two pixels per byte: pixel
//   2m in bits 1..3, pixel 2m+1 in bits 5..7 of byte m (1536 bytes).
// - model 721: pixel 2m in the high nibble and 2m+1 in the low nibble of
//   byte m, no lag; bytes 768..1535 are zero (1536 bytes).
// Model 721 asked for a 3072-byte frame answers as model 720 would (16 lines,
// no lag) but with only the high nibble of each pixel.
// This encoder shares no code with the host's decoder (sdk/device/capture) on
// purpose: each follows the layout above on its own, and a test in the
// device layer checks that they agree on every packing.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "emulator/device_settings.h"
#include "emulator/finger_image.h"
#include "emulator/sensor_clock.h"

namespace kvr::emulator {

constexpr int kStripWidth = 192;

// The five bytes a capture command carries: op, r1, the two bytes x and y
// (r3, r2 on model 720; r2, r3 on model 721) and r4.
struct SensorRegisters {
  uint8_t op = 0x84;
  uint8_t r1 = 0xFC;
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t r4 = 0x41;
};

class SweepSensor {
 public:
  SweepSensor(const DeviceSettings& settings, DeviceClock* clock);

  // Puts a finger on the sensor (loading its image), or takes it away.
  bool PlaceFinger(const FingerPlacement& finger, std::string* error);
  void PlaceFingerImage(const FingerPlacement& finger, GreyImage image);
  void RemoveFinger();

  void LoadRegisters(const SensorRegisters& registers) { registers_ = registers; }
  const SensorRegisters& Registers() const { return registers_; }

  int Lines() const { return model_ == 721 ? 8 : 16; }
  size_t RawFrameBytes() const { return model_ == 721 || threeBit_ ? 1536 : 3072; }

  // Brightness (255 white) of the next frame, Lines() x 192, row by row; the
  // finger moves on by one frame and the call waits for the frame's time.
  std::vector<uint8_t> NextFrameBrightness() { return NextFrameBrightness(Lines()); }
  std::vector<uint8_t> NextFrameBrightness(int lines);
  // The next frame in the bridge's raw layout (see above). Asked for a
  // 3072-byte frame, model 721 answers in the 8-bit layout (16 lines, no
  // lag) with only the high nibble of each pixel: that is how a host tells
  // the two models apart.
  std::vector<uint8_t> NextRawFrame(bool eightBitLayout = false);
  // The 1024-byte test capture of a kind-5 bridge: byte 4k+i+1 holds rows 2i
  // (high nibble) and 2i+1 (low nibble) of column 191-k as 4-bit darkness.
  std::vector<uint8_t> NextTestCapture();

  uint64_t FramesDelivered() const { return frameIndex_; }

  // Where the next frame lies on the finger image (sensor pixels, before
  // jitter): the image row under the strip's first line and the image column
  // under its first pixel.
  double NextFrameRow() const;
  double NextFrameColumn() const;

 private:
  // The finger's darkness (0..1) at a position on the image, in pixels.
  double Darkness(double row, double column) const;
  double MovingFrames() const;

  int model_;
  bool threeBit_;
  int noise_;
  uint64_t framePeriodMicroseconds_;
  DeviceClock* clock_;
  SensorRegisters registers_;
  bool fingerPresent_ = false;
  FingerPlacement finger_;
  GreyImage image_;            // resampled and levelled as the placement asks
  double centreColumn_ = 0;    // image column that columnOffset counts from
  uint64_t frameIndex_ = 0;  // frames since the finger was placed (or since start)
  double jitter_ = 0;        // this frame's random extra rows
  uint64_t lastFrameTime_ = 0;
  std::vector<int> fixedPattern_;
  std::mt19937 random_{20261215};
  uint8_t lagTail_[5] = {0, 0, 0, 0, 0};
};

}  // namespace kvr::emulator
