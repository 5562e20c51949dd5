/*
 * Detects the sensor model from a probe frame and calibrates two register pairs. CalibrateSensor
 * runs RunPass once for each of the model's register-1 values, base first. Each pass captures
 * frames through the caller's function, stepping r2 by 16 and r3 by the model's step. A pass stops
 * when the histogram of its lines looks balanced or a register runs out of range.
 */
#include "sensor_calibration.h"

#include <array>

namespace kvr::device {

int DetectSensorModel(const std::vector<uint8_t>& decodedFrame) {
  if (decodedFrame.empty()) return 720;
  int midGrey = 0;
  uint64_t sum = 0;
  for (uint8_t b : decodedFrame) {
    sum += b;
    const int low = b & 0x0F;
    // Counts bytes whose low nibble is neither 0 nor 15, which frames of high-nibble pixels never
    // have, even inverted; an empty frame or a mean of 250 or more gives 720.
    if (b > 15 && b < 240 && low != 0 && low != 15) ++midGrey;
  }
  const double mean = double(sum) / double(decodedFrame.size());
  return (midGrey <= 9 && mean < 250.0) ? 721 : 720;
}

namespace {

struct PassConstants {
  uint8_t r1[2];
  int r3Start, r3Step, r3Max;
  int firstLine, lastLine;
  // zero + dark must not exceed darkLimitTenths / 10.
  int darkLimitTenths;
  // The dark = 0, zero != 0 case ends the pass when mid <= midLimitThousandths / 1000.
  int midLimitThousandths;
  bool advanceWhenAllWhite;
  // A pass that finds no balance raises r3 every time, or only once r2 is past 111.
  bool raiseR3Always;
};

const PassConstants kModel720{{0xFC, 0xFE}, 0, 4, 124, 0, 15, 7, 5, false, false};
const PassConstants kModel721{{0x74, 0x78}, 8, 8, 192, 4, 7, 9, 20, true, true};

// Bin counts of value / 16 over pixels 16..175 of the histogram lines.
std::array<int, 16> Histogram(const std::vector<uint8_t>& frame, int firstLine, int lastLine) {
  std::array<int, 16> bins{};
  for (int line = firstLine; line <= lastLine; ++line)
    for (int x = 16; x <= 175; ++x) {
      const size_t index = size_t(line) * 192 + x;
      // Pixels beyond the frame count as white, in bin 15.
      bins[(index < frame.size() ? frame[index] : 255) / 16]++;
    }
  return bins;
}

std::optional<RegisterPair> RunPass(const PassConstants& c, uint8_t r1, uint8_t op, uint8_t r4,
                                    const DecodedFrameCapture& capture) {
  int r2 = 0, r3 = c.r3Start;
  const int pixels = (c.lastLine - c.firstLine + 1) * 160;
  // r3 rises only while below r3Max, and r2 only while at most 239.
  auto advance = [&] {
    if (r3 < c.r3Max) r3 += c.r3Step;
    if (r2 <= 239) r2 += 16;
  };
  while (true) {
    const auto frame = capture({op, r1, static_cast<uint8_t>(r2), static_cast<uint8_t>(r3), r4});
    if (!frame) return std::nullopt;
    const auto bins = Histogram(*frame, c.firstLine, c.lastLine);
    int zero = bins[0], dark = 0, mid = 0;
    const int top = bins[15];
    for (int b = 1; b <= 7; ++b) dark += bins[b];
    for (int b = 8; b <= 14; ++b) mid += bins[b];
    // Fractions are compared as exact integer ratios of the pixel count.
    const bool tooDark = (zero + dark) * 10 > c.darkLimitTenths * pixels;
    const bool noWhite = top * 100 <= 2 * pixels;
    if (!tooDark && !noWhite) {
      if (dark != 0) {
        if ((dark + mid) * 10 <= 2 * pixels && zero > 2 * (dark + mid)) {
          advance();
          break;
        }
      } else if (zero == 0) {
        if (mid * 100 <= pixels) {
          if (c.advanceWhenAllWhite) advance();
          break;
        }
      } else if (mid * 1000 <= c.midLimitThousandths * pixels) {
        advance();
        break;
      }
    }
    // For example, a black frame on model 720 is always too dark, so r2 steps 0, 16, ..., 240 over
    // 15 captures while r3 rises by 4 only after r2 passes 111, ending at r2 240 and r3 32.
    if (c.raiseR3Always || r2 > 111) r3 += c.r3Step;
    r2 += 16;
    if (r2 > 239 || r3 >= c.r3Max) break;
  }
  return RegisterPair{static_cast<uint8_t>(r2), static_cast<uint8_t>(r3)};
}

}  // namespace

std::optional<Calibration> CalibrateSensor(int sensorModel, uint8_t op, uint8_t r4, const DecodedFrameCapture& capture) {
  const PassConstants& c = sensorModel == 721 ? kModel721 : kModel720;
  Calibration result;
  const auto a = RunPass(c, c.r1[0], op, r4, capture);
  if (!a) return std::nullopt;
  const auto b = RunPass(c, c.r1[1], op, r4, capture);
  if (!b) return std::nullopt;
  result.pairA = *a;
  result.pairB = *b;
  return result;
}

}  // namespace kvr::device
