/*
 * Simulates a swipe fingerprint sensor from a greyscale image. Placing a finger resamples the
 * image, optionally levels its background, and picks a centre column. Each frame is paced by the
 * DeviceClock and samples a strip of rows that advances and drifts with the frame count. The strip
 * is shaped by register-driven level and gain plus fixed and random noise. Output is then encoded
 * in one of several raw layouts, or as a packed test capture.
 */
#include "emulator/sweep_sensor.h"

#include <algorithm>
#include <cmath>

namespace kvr::emulator {

SweepSensor::SweepSensor(const DeviceSettings& settings, DeviceClock* clock)
    : model_(settings.sensorModel),
      threeBit_(settings.threeBitPixels),
      noise_(settings.sensorNoise),
      framePeriodMicroseconds_(static_cast<uint64_t>(1e6 / settings.framesPerSecond)),
      clock_(clock),
      fixedPattern_(kStripWidth, 0) {
  // A fixed seed makes the per-column fixed-pattern offsets repeat on every run.
  std::mt19937 pattern(720);
  std::uniform_int_distribution<int> offset(-noise_, noise_);
  for (int& value : fixedPattern_) value = offset(pattern);
}

bool SweepSensor::PlaceFinger(const FingerPlacement& finger, std::string* error) {
  if (!finger.present) {
    RemoveFinger();
    return true;
  }
  GreyImage image;
  if (!ReadPgm(finger.imagePath, &image, error)) return false;
  PlaceFingerImage(finger, std::move(image));
  return true;
}

void SweepSensor::PlaceFingerImage(const FingerPlacement& finger, GreyImage image) {
  finger_ = finger;
  finger_.present = true;
  image_ = ResampleToSensor(image, finger.dpi);
  if (finger.levelBackground) image_ = LevelBackground(image_);
  // Without a located print, the image's middle column is the strip's centre.
  centreColumn_ = image_.width / 2;
  if (finger.centreOnPrint) {
    PrintExtent print = FindPrint(image_);
    if (print.found) centreColumn_ = std::round(print.centreColumn);
  }
  fingerPresent_ = true;
  // Every placement restarts the sweep, including its still frames.
  frameIndex_ = 0;
}

void SweepSensor::RemoveFinger() {
  fingerPresent_ = false;
  finger_.present = false;
  image_ = GreyImage();
}

double SweepSensor::Darkness(double row, double column) const {
  // Between pixels the skin's darkness blends, as a sensor cell straddling
  // two image rows would see it; whole positions give the pixel itself.
  double y0 = std::floor(row + 1e-9), x0 = std::floor(column + 1e-9);
  double fy = std::max(0.0, row - y0), fx = std::max(0.0, column - x0);
  auto at = [&](double x, double y) -> double {
    // Pixels off the image count as no skin (darkness 0).
    if (y < 0 || x < 0 || y >= image_.height || x >= image_.width) return 0;
    return 255 - image_.At(static_cast<int>(x), static_cast<int>(y));
  };
  double top = at(x0, y0) * (1 - fx) + (fx > 1e-9 ? at(x0 + 1, y0) * fx : 0);
  double darkness = top * (1 - fy);
  if (fy > 1e-9) darkness += (at(x0, y0 + 1) * (1 - fx) + (fx > 1e-9 ? at(x0 + 1, y0 + 1) * fx : 0)) * fy;
  // The result is in 0..1, scaled by pressure clamped to 0..1.
  return std::clamp(finger_.pressure, 0.0, 1.0) * darkness / 255.0;
}

double SweepSensor::MovingFrames() const {
  // Frames before stillFrames run out count as zero movement, so row and drift stay at their start
  // values.
  return frameIndex_ > static_cast<uint64_t>(finger_.stillFrames)
             ? static_cast<double>(frameIndex_ - static_cast<uint64_t>(finger_.stillFrames))
             : 0;
}

double SweepSensor::NextFrameRow() const { return finger_.startRow + MovingFrames() * finger_.rowsPerFrame; }

double SweepSensor::NextFrameColumn() const {
  return centreColumn_ + finger_.columnOffset + finger_.driftColumnsPerFrame * MovingFrames() - kStripWidth / 2;
}

std::vector<uint8_t> SweepSensor::NextFrameBrightness(int lines) {
  uint64_t now = clock_->NowMicroseconds();
  // Frames are spaced at least one period apart. Example: last frame at 1,000, period 20,000, now
  // 5,000 gives due 21,000. A late caller gets a frame at now.
  uint64_t due = std::max(now, lastFrameTime_ + framePeriodMicroseconds_);
  clock_->WaitUntilMicroseconds(due);
  lastFrameTime_ = due;

  bool model720 = model_ != 721;
  // The two registers swap roles between model 721 and the other models; their sum sets the blank
  // level.
  int r2 = model720 ? registers_.y : registers_.x;
  int r3 = model720 ? registers_.x : registers_.y;
  double level = 16 + r2 + r3;
  // Only the low six bits of r1 count, so a value of 48 gives gain 1 and 63 gives about 1.31.
  double gain = (registers_.r1 & 0x3F) / 48.0;

  // The finger rests for its still frames, then slides (and drifts) until it has moved its sweep.
  double travelled = MovingFrames() * finger_.rowsPerFrame;
  // Once the finger has travelled sweepRows (either direction), it has left the sensor and frames
  // show no print.
  bool touching = fingerPresent_ && !(finger_.sweepRows > 0 && std::fabs(travelled) >= finger_.sweepRows);
  // The jitter used here was drawn when the previous frame finished.
  double firstRow = NextFrameRow() + jitter_;
  double firstColumn = NextFrameColumn();

  std::uniform_int_distribution<int> pixelNoise(-noise_, noise_);
  std::vector<uint8_t> frame(static_cast<size_t>(lines) * kStripWidth);
  for (int j = 0; j < lines; ++j) {
    for (int c = 0; c < kStripWidth; ++c) {
      double darkness = touching ? Darkness(firstRow + j, firstColumn + c) : 0;
      double value = level - gain * 255 * darkness + fixedPattern_[c];
      if (noise_ > 0) value += pixelNoise(random_);
      // Rounded and clamped, so strong gain or noise saturates at 0 or 255 rather than wrapping.
      frame[static_cast<size_t>(j) * kStripWidth + c] = static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }

  ++frameIndex_;
  // Jitter starts only once the finger moves; still frames keep it at 0.
  if (finger_.jitterRows > 0 && frameIndex_ > static_cast<uint64_t>(finger_.stillFrames)) {
    std::uniform_real_distribution<double> jitter(-finger_.jitterRows, finger_.jitterRows);
    jitter_ = jitter(random_);
  } else {
    jitter_ = 0;
  }
  return frame;
}

std::vector<uint8_t> SweepSensor::NextRawFrame(bool eightBitLayout) {
  bool wide721 = model_ == 721 && eightBitLayout;
  int lines = wide721 ? 16 : Lines();
  std::vector<uint8_t> brightness = NextFrameBrightness(lines);
  // The pixel stream: darkness, transposed so that sensor row i (column 191 - i) comes whole.
  std::vector<uint8_t> stream(static_cast<size_t>(lines) * kStripWidth);
  // Pixel (j, c) goes to index j + (kStripWidth - 1 - c) * lines, so the last strip column's lines
  // come first, one after another.
  for (int j = 0; j < lines; ++j)
    for (int c = 0; c < kStripWidth; ++c)
      stream[static_cast<size_t>(j + (kStripWidth - 1 - c) * lines)] =
          static_cast<uint8_t>(255 - brightness[static_cast<size_t>(j) * kStripWidth + c]);

  if (wide721) {
    // The wide 721 layout keeps one pixel per byte at 4-bit depth.
    for (uint8_t& pixel : stream) pixel &= 0xF0;
    return stream;
  }
  if (model_ == 721) {
    // Otherwise model 721 packs two 4-bit pixels per byte, the first in the high nibble. The
    // buffer is 1536 bytes whatever the stream size.
    std::vector<uint8_t> raw(1536, 0);
    for (size_t m = 0; m < stream.size() / 2; ++m)
      raw[m] = static_cast<uint8_t>((stream[2 * m] & 0xF0) | (stream[2 * m + 1] >> 4));
    return raw;
  }

  // Model 720: the stream runs 5 pixels late.
  std::vector<uint8_t> lagged(stream.size());
  // The last five pixels of the previous frame lead this one, and this frame's last five are held
  // for the next.
  std::copy(lagTail_, lagTail_ + 5, lagged.begin());
  std::copy(stream.begin(), stream.end() - 5, lagged.begin() + 5);
  std::copy(stream.end() - 5, stream.end(), lagTail_);
  if (!threeBit_) return lagged;

  std::vector<uint8_t> raw(lagged.size() / 2);
  for (size_t m = 0; m < raw.size(); ++m)
    raw[m] = static_cast<uint8_t>(((lagged[2 * m] >> 5) << 1) | (lagged[2 * m + 1] & 0xE0));
  return raw;
}

std::vector<uint8_t> SweepSensor::NextTestCapture() {
  std::vector<uint8_t> brightness = NextFrameBrightness();
  // Byte 0 stays zero. Each strip column k then fills bytes 4k+1..4k+4 from eight rows, two 4-bit
  // rows per byte.
  std::vector<uint8_t> capture(1024, 0);
  auto darkness = [&](int row, int column) {
    return static_cast<uint8_t>(255 - brightness[static_cast<size_t>(row) * kStripWidth + column]);
  };
  for (int k = 0; k < kStripWidth; ++k)
    for (int i = 0; i < 4; ++i)
      capture[static_cast<size_t>(4 * k + i + 1)] =
          static_cast<uint8_t>((darkness(2 * i, 191 - k) & 0xF0) | (darkness(2 * i + 1, 191 - k) >> 4));
  return capture;
}

}  // namespace kvr::emulator
