/*
 * Tunes registers r1..r3 to the finger, then checks that it moves. RunExposureStep feeds up to
 * twenty frames to a Tuner that starts from base S1 and the state's pair A, and whenever Iterate
 * changes the registers the next frame is captured with them. A Tuner switches at most once, to
 * alternate S1 and pair B, which sets the count back to ten. Ten frames taken with the final
 * registers then decide between writing the tuned S1..S3 and restoring base S1 and pair A.
 */
#include "exposure_step.h"

#include <algorithm>
#include <array>

#include "sdk/device/ridgeon_state.h"
#include "sweep_stitching.h"

namespace kvr::device {
namespace {

constexpr ExposureConstants kModel720{0xFC, 0xFE, 4, 0, 124, 8, 15, 240, 32, 5.0, 3, 5.0, 3, 0.6, 0.1, 3};
constexpr ExposureConstants kModel721{0x74, 0x78, 8, 8, 184, 4, 7, 220, 80, 3.0, 2, 2.0, 1, 0.5, 0.15, 1};

// Five bands across the strip, pixels first..last inclusive.
constexpr int kBands[5][2] = {{16, 40}, {41, 70}, {71, 120}, {121, 150}, {151, 175}};
constexpr int kIterations = 20;
constexpr int kSwitchIteration = 10;
constexpr int kMotionFrames = 10;

using Histogram = std::array<double, 16>;

// Fractions of the covered bands' pixels per 16-value bin; nothing when no
// band has a finger on it.
bool CoveredHistogram(const std::vector<uint8_t>& frame, const ExposureConstants& k, Histogram& h) {
  std::array<long, 16> total{};
  long pixels = 0;
  for (const auto& band : kBands) {
    std::array<long, 16> bins{};
    long sum = 0, count = 0;
    for (int line = k.firstLine; line <= k.lastLine; ++line) {
      for (int x = band[0]; x <= band[1]; ++x) {
        const uint8_t v = frame[size_t(line) * kLinePixels + size_t(x)];
        ++bins[v / 16];
        sum += v;
        ++count;
      }
    }
    if (sum / count > k.uncoveredLimit) continue;
    for (int b = 0; b < 16; ++b) total[size_t(b)] += bins[size_t(b)];
    pixels += count;
  }
  if (pixels == 0) return false;
  for (int b = 0; b < 16; ++b) h[size_t(b)] = double(total[size_t(b)]) / double(pixels);
  return true;
}

// The tuning loop's registers and counters.
class Tuner {
 public:
  Tuner(RidgeonState& state, int model)
      : state_(state), model_(model), k_(ExposureConstantsOf(model)), r1_(k_.baseS1) {
    // r3 is derived from r2 rather than taken from pair A, and startR2_ caps how far StepUp raises
    // r2.
    r2_ = state.capture.pairA[0];
    startR2_ = r2_;
    r3_ = DerivedR3(model, r2_);
  }

  CaptureRegisters Registers() const {
    const CaptureSettings& c = state_.capture;
    return CaptureRegisters{c.s0, r1_, uint8_t(r2_), uint8_t(r3_), c.s4};
  }

  // One iteration over `frame`; false when no new frame is to be captured.
  bool Iterate(const std::vector<uint8_t>& frame, int& i) {
    Histogram h{};
    if (!CoveredHistogram(frame, k_, h)) {
      ++empty_;
      // For example, i = 12 with 7 empty frames gives 0.58, which switches.
      if (i >= 10 && double(empty_) / i > 0.5 && r1_ == k_.baseS1) {
        Switch(i);
        return true;
      }
      // Nothing changed, so no capture is made and the next iteration reads this frame again.
      return false;
    }
    // Bin 15 counts in neither sum, and ties for the mode go to the brighter bin.
    double dark = 0, mid = 0;
    for (int b = 0; b <= 7; ++b) dark += h[size_t(b)];
    for (int b = 8; b <= 14; ++b) mid += h[size_t(b)];
    int mode = 0;
    for (int b = 1; b < 16; ++b)
      if (h[size_t(b)] >= h[size_t(mode)]) mode = b;
    // Once more than half the pixels sit in bins 0..2, lowering r3 and switching stay off for the
    // rest of the step.
    if (h[0] + h[1] + h[2] > 0.5) lowerAllowed_ = switchAllowed_ = false;

    if (dark > 0.7) {
      if (h[0] > 0.8 && r2_ < 240) r2_ += 16;
      mode == 0 ? StepUp() : Tail(i);
    } else if (h[0] < 0.1) {
      ++bright_;
      if (i > 9 && double(bright_) / i > 0.5 && r1_ == k_.baseS1)
        Switch(i);
      else
        Tail(i);
    } else if (mode == 0) {
      // h[1] != 0 keeps the ratio defined; a ratio between lower and upper changes nothing but
      // still captures a new frame.
      if (h[1] != 0 && (r1_ == k_.baseS1 || h[15] <= k_.whiteTailLimit)) {
        const bool base = r1_ == k_.baseS1;
        const double upper = base ? k_.upperRatioBase : k_.upperRatioAlternate;
        const double lower = base ? k_.lowerRatioBase : k_.lowerRatioAlternate;
        const double ratio = h[0] / h[1];
        if (ratio > upper) {
          if (h[0] >= k_.blackFloor && dark * k_.darkWeight >= mid)
            StepUp();
          else
            Tail(i);
        } else if (ratio < lower) {
          Tail(i);
        }
      } else {
        Tail(i);
      }
    } else if (h[15] < 0.1) {
      StepUp();
    } else {
      Tail(i);
    }
    return true;
  }

  uint8_t r1() const { return r1_; }
  int r2() const { return r2_; }
  int r3() const { return r3_; }

 private:
  void StepUp() {
    if (r2_ < startR2_) r2_ += 16;
    if (r3_ < k_.r3Maximum) r3_ += k_.r3Step;
  }

  // Lowers r3 toward LowerR3Bound first; at the bound, base S1 may switch, while alternate S1
  // lowers r2 by 16 along with r3. For example, model 720 with startR2_ 160 and offset 32 stops
  // lowering r2 at 128.
  void Tail(int& i) {
    if (r3_ > LowerR3Bound(model_, r2_)) {
      if (lowerAllowed_) r3_ -= k_.r3Step;
      return;
    }
    if (r1_ == k_.baseS1) {
      if (switchAllowed_ && i > 10) Switch(i);
      return;
    }
    if (startR2_ < k_.r2FloorOffset) {
      if (r2_ != 0) r2_ = std::max(0, r2_ - 16);
      if (r3_ <= k_.r3Minimum) return;
    } else {
      if (r2_ <= startR2_ - k_.r2FloorOffset) return;
      r2_ = std::max(0, r2_ - 16);
    }
    r3_ = std::max(0, r3_ - k_.r3Step);
  }

  // Once per step: the alternate register 1 with pair B, and ten more frames.
  void Switch(int& i) {
    if (switched_) return;
    switched_ = true;
    r1_ = k_.alternateS1;
    r2_ = state_.capture.pairB[0];
    startR2_ = r2_;
    r3_ = DerivedR3(model_, r2_);
    i = kSwitchIteration - 1;  // the loop's step makes the next iteration the tenth
  }

  RidgeonState& state_;
  int model_;
  const ExposureConstants& k_;
  uint8_t r1_;
  int r2_ = 0, r3_ = 0, startR2_ = 0;
  bool lowerAllowed_ = true, switchAllowed_ = true, switched_ = false;
  int empty_ = 0, bright_ = 0;
};

}  // namespace

// Every model other than 721 uses the model 720 constants.
const ExposureConstants& ExposureConstantsOf(int sensorModel) { return sensorModel == 721 ? kModel721 : kModel720; }

// For example, model 720 with r2 160 gives 4 * (10 - 5) = 20, and model 721 with r2 32 gives 8 *
// (2 + 6) = 64.
int DerivedR3(int sensorModel, int r2) {
  if (sensorModel == 721) return std::min(8 * (r2 / 16 + 6), 184);
  return r2 < 80 ? 0 : std::min(4 * (r2 / 16 - 5), 124);
}

// For example, model 720 with r2 160 gives (10 - 6) * 4 = 16; model 721 never gives less than 16.
int LowerR3Bound(int sensorModel, int r2) {
  if (sensorModel == 721) return std::max(8, (r2 / 16) * 8 + 16);
  return r2 >= 96 ? (r2 / 16 - 6) * 4 : 0;
}

DeviceResult RunExposureStep(RidgeonState& state, CaptureDevice& device) {
  // The flag is cleared so that the next call proceeds.
  if (state.abort.IsSet()) {
    state.abort.Clear();
    return DeviceResult::Aborted;
  }
  const int model = state.link.sensorModel;
  Tuner tuner(state, model);
  auto frame = device.Capture(tuner.Registers());
  if (!frame) return DeviceResult::CommandFailed;
  for (int i = 0; i < kIterations; ++i) {
    if (!tuner.Iterate(*frame, i)) continue;
    frame = device.Capture(tuner.Registers());
    if (!frame) return DeviceResult::CommandFailed;
  }

  std::vector<uint8_t> frames;
  for (int f = 0; f < kMotionFrames; ++f) {
    const auto next = device.Capture(tuner.Registers());
    if (!next) return DeviceResult::CommandFailed;
    frames.insert(frames.end(), next->begin(), next->end());
  }
  CaptureSettings& c = state.capture;
  if (EstimateMotionRows(SweepFramesOf(frames, model)) >= c.motionMinimum) {
    c.s1 = tuner.r1();
    c.s2 = uint8_t(tuner.r2());
    c.s3 = uint8_t(tuner.r3());
    return DeviceResult::Ok;
  }
  c.s1 = ExposureConstantsOf(model).baseS1;
  c.s2 = c.pairA[0];
  c.s3 = c.pairA[1];
  return DeviceResult::TooFewRows;
}

}  // namespace kvr::device
