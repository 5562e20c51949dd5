// A finger swept over the emulated sensor, decoded and stitched as the host
// does it, must come back as the part of the finger that passed the strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "capture/frame_decoding.h"
#include "capture/sweep_stitching.h"
#include "emulator/sweep_sensor.h"

namespace kvr::device {
namespace {

using emulator::GreyImage;

// A whorl of ridges about 9 pixels apart whose centre lies off the image's
// middle, inside an oval of skin. The rings are warped in both directions:
// perfect rings would make the rows above the centre mirror those below it,
// which no finger does and which no shift search can tell apart.
GreyImage SyntheticPrint() {
  GreyImage image;
  image.width = 300;
  image.height = 420;
  image.pixels.assign(size_t(image.width) * image.height, 255);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      double dx = (x - 150) / 140.0, dy = (y - 210) / 200.0;
      if (dx * dx + dy * dy > 1) continue;
      double r = std::hypot(x - 170.0, (y - 180.0) * 1.2) + 4 * std::sin(x / 23.0) + 3 * std::sin(y / 17.0 + x / 31.0);
      image.pixels[size_t(y) * image.width + x] = uint8_t(std::lround(130 + 110 * std::cos(2 * std::acos(-1.0) * r / 9.0)));
    }
  return image;
}

// The first comparison spans two frames (the second is never compared), and
// model 721 compares 4-line strips: its finger may move at most 1.5 rows a
// frame or that first shift is out of reach and the image starts off sideways.
struct Model {
  int number;
  double rowsPerFrame;
  int frames;
  FrameGeometry geometry;
};

const Model kModels[] = {
    {720, 5, 70, FrameGeometry{192, 16, 5, PixelPacking::EightBit}},
    {721, 1, 340, FrameGeometry{192, 8, 0, PixelPacking::FourBit}},
};

// Sweeps `image` (levelled as the sensor sees skin) at a steady speed with
// the exposure at gain 1 and white level 255, and returns the stitched sweep
// and the image the sensor held.
StitchedSweep SweepAndStitch(const Model& model, const GreyImage& image, const std::string& path, double dpi,
                             int startRow, GreyImage* sensed) {
  emulator::DeviceSettings settings = emulator::DeviceSettings::Defaults(1 << 20);
  settings.sensorModel = model.number;
  emulator::ManualClock clock;
  emulator::SweepSensor sensor(settings, &clock);
  emulator::FingerPlacement finger;
  finger.present = true;
  finger.dpi = dpi;
  finger.rowsPerFrame = model.rowsPerFrame;
  finger.startRow = startRow;
  finger.centreOnPrint = true;
  std::string error;
  if (path.empty()) {
    sensor.PlaceFingerImage(finger, image);
  } else {
    finger.imagePath = path;
    EXPECT_TRUE(sensor.PlaceFinger(finger, &error)) << error;
  }
  // Model 720 takes r3 then r2 in the middle bytes, model 721 r2 then r3.
  emulator::SensorRegisters registers;
  registers.r1 = 0x30;
  registers.x = model.number == 721 ? 239 : 0;
  registers.y = model.number == 721 ? 0 : 239;
  sensor.LoadRegisters(registers);
  std::vector<uint8_t> raw;
  for (int f = 0; f < model.frames + 1; ++f) {
    std::vector<uint8_t> frame = sensor.NextRawFrame();
    raw.insert(raw.end(), frame.begin(), frame.end());
  }
  *sensed = emulator::LevelBackground(emulator::ResampleToSensor(image, dpi));
  std::vector<uint8_t> decoded = DecodeFrames(raw.data(), raw.size(), size_t(model.frames), model.geometry);
  return StitchSweep(SweepFramesOf(decoded, model.number), 0);
}

// The best normalised cross-correlation of the stitched rows with the
// strip's columns of the sensed image, over the vertical offsets where the
// sweep could have begun.
double BestOverlapCorrelation(const StitchedSweep& stitched, const GreyImage& sensed, int left, int firstRow,
                              int lastRow, int* bestOffset) {
  double best = -1;
  for (int offset = firstRow; offset <= lastRow; ++offset) {
    const int rows = std::min(stitched.rows, sensed.height - offset);
    if (rows < 100) continue;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int y = 0; y < rows; ++y) {
      const uint8_t* a = &stitched.image[size_t(y) * kImageWidth + 44];
      const uint8_t* b = &sensed.pixels[size_t(offset + y) * sensed.width + left];
      for (int x = 0; x < kLinePixels; ++x) {
        sa += a[x];
        sb += b[x];
        saa += a[x] * a[x];
        sbb += b[x] * b[x];
        sab += a[x] * b[x];
      }
    }
    const double n = double(rows) * kLinePixels;
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    const double c = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
    if (c > best) best = c, *bestOffset = offset;
  }
  return best;
}

TEST(SweepFidelity, SteadySweepWithoutDriftStitchesBackTheFinger) {
  struct Source {
    const char* name;
    std::string path;
    double dpi;
  };
  const std::string data = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/";
  const Source sources[] = {{"synthetic whorl", "", 500},
                            {"FVC2002_DB1_B 101_1", data + "FVC2002_DB1_B/101_1.pgm", 500},
                            {"FVC2002_DB2_B 104_2 (569 dpi)", data + "FVC2002_DB2_B/104_2.pgm", 569}};
  for (const Source& source : sources) {
    GreyImage image = SyntheticPrint();
    if (!source.path.empty()) {
      std::string error;
      if (!std::ifstream(source.path)) continue;  // the shared data is not there: the synthetic print still runs
      ASSERT_TRUE(emulator::ReadPgm(source.path, &image, &error)) << error;
    }
    for (const Model& model : kModels) {
      SCOPED_TRACE(std::string(source.name) + ", model " + std::to_string(model.number));
      GreyImage sensed;
      const int startRow = 40;
      StitchedSweep stitched = SweepAndStitch(model, image, source.path, source.dpi, startRow, &sensed);
      EXPECT_TRUE(stitched.forwardChosen);
      EXPECT_GE(stitched.rows, 250);
      emulator::PrintExtent print = emulator::FindPrint(sensed);
      const int left = int(std::round(print.centreColumn)) - kLinePixels / 2;
      ASSERT_TRUE(left >= 0 && left + kLinePixels <= sensed.width);
      int offset = 0;
      double correlation = BestOverlapCorrelation(stitched, sensed, left, startRow, startRow + 40, &offset);
      EXPECT_GE(correlation, 0.9) << "best at source row " << offset;
    }
  }
}

}  // namespace
}  // namespace kvr::device
