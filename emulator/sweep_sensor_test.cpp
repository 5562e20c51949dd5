#include "emulator/sweep_sensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>

#include "emulator/emulator_test_support.h"
#include "emulator/reference_frame_decoder.h"

namespace kvr::emulator::test {
namespace {

// A finger image whose every pixel is different from its neighbours, so that
// a frame taken from the wrong row or column shows.
GreyImage Fixture() {
  GreyImage image;
  image.width = 300;
  image.height = 400;
  image.pixels.resize(300 * 400);
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 300; ++x)
      image.pixels[static_cast<size_t>(y * 300 + x)] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 31) % 256);
  return image;
}

struct ModelCase {
  const char* name;
  int model;
  bool threeBit;
  int bridgeKind;
  uint8_t keptBits;  // the bits of each pixel's darkness that survive the packing
};

const ModelCase kModels[] = {
    {"model 720, 8-bit", 720, false, 5, 0xFF},
    {"model 721, 4-bit", 721, false, 5, 0xF0},
    {"model 720, three-bit packing", 720, true, 6, 0xE0},
};

class Sensor : public DeviceTest {
 protected:
  void MakeModel(const ModelCase& c, int noise = 0) {
    DeviceSettings settings = DeviceSettings::Defaults(kTestCapacity);
    settings.sensorModel = c.model;
    settings.threeBitPixels = c.threeBit;
    settings.bridgeKind = c.bridgeKind;
    settings.flashChip = c.bridgeKind == 6 ? FlashChip::Parallel5555 : FlashChip::Serial64K;
    settings.sensorNoise = noise;
    Make(settings);
    ASSERT_TRUE(None(*device, "cf 90 00 01 00 00 00 00 00 00 00 00").Good());
  }

  // Loads r1..r4 with the op-6 capture, the two middle bytes in the order the model expects.
  void LoadRegisters(int model, uint8_t r1, uint8_t r2, uint8_t r3) {
    char cdb[64];
    uint8_t x = model == 721 ? r2 : r3, y = model == 721 ? r3 : r2;
    std::snprintf(cdb, sizeof cdb, "cf 20 00 00 06 %02x %02x %02x 41 00", r1, x, y);
    ASSERT_TRUE(None(*device, cdb).Good());
  }

  // Reads `frames` frames of a running sweep with one frame-buffer read.
  std::vector<uint8_t> ReadFrames(size_t frames) {
    size_t bytes = frames * device->Sensor().RawFrameBytes();
    char cdb[32];
    std::snprintf(cdb, sizeof cdb, "cf 21 00 00 00 %02x", static_cast<unsigned>(bytes / 512));
    Answer answer = In(*device, cdb, bytes);
    EXPECT_TRUE(answer.Good()) << answer.SenseText();
    return answer.data;
  }

  // One frame with the given registers (720 form of the middle bytes), decoded as the host would.
  std::vector<uint8_t> CaptureDecoded(uint8_t r1, uint8_t r2, uint8_t r3) {
    char cdb[64];
    std::snprintf(cdb, sizeof cdb, "cf 20 06 00 84 %02x %02x %02x 41 00", r1, r3, r2);
    Answer answer = In(*device, cdb, 3072);
    EXPECT_TRUE(answer.Good()) << answer.SenseText();
    return ReferenceDecodeFrames(answer.data, 1, FrameFormat::ForDevice(720, false));
  }
};

TEST_F(Sensor, DecodedFramesReproduceTheRowsOfAMovingFinger) {
  const GreyImage image = Fixture();
  for (const ModelCase& c : kModels) {
    SCOPED_TRACE(c.name);
    MakeModel(c);
    FingerPlacement finger;
    finger.rowsPerFrame = 3;
    finger.startRow = 20;
    finger.levelBackground = false;  // the frames show the image's own greys
    device->PlaceFingerImage(finger, image);
    // Gain 1 and level 255: brightness equals the image's grey.
    LoadRegisters(c.model, 0x30, 239, 0);
    ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());

    const size_t frames = 10;
    FrameFormat format = FrameFormat::ForDevice(c.model, c.threeBit);
    std::vector<uint8_t> decoded = ReferenceDecodeFrames(ReadFrames(frames), frames, format);
    int mismatches = 0;
    for (size_t f = 0; f < frames; ++f) {
      for (int j = 0; j < format.rowBytes; ++j) {
        int row = 20 + 3 * static_cast<int>(f) + j;
        for (int column = 0; column < 192; ++column) {
          // The last frame's final pixels lie past what was read (the crop offset).
          if (f == frames - 1 && column == 0 && j >= format.rowBytes - format.cropOffset) continue;
          uint8_t grey = image.At(column + 150 - 96, row);
          uint8_t expected = static_cast<uint8_t>(255 - ((255 - grey) & c.keptBits));
          if (decoded[(f * format.rowBytes + j) * 192 + column] != expected) ++mismatches;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(Sensor, RealFingerImageSweptAt4RowsPerFrameReadsBack) {
  std::string path = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/FVC2002_DB1_B/101_1.pgm";
  if (!std::ifstream(path)) GTEST_SKIP() << "finger images not found at " << path;
  MakeModel(kModels[0]);
  FingerPlacement finger;
  finger.present = true;
  finger.imagePath = path;
  finger.rowsPerFrame = 4;
  finger.levelBackground = false;
  std::string error;
  ASSERT_TRUE(device->PlaceFinger(finger, &error)) << error;
  GreyImage image;
  ASSERT_TRUE(ReadPgm(path, &image, &error));
  LoadRegisters(720, 0x30, 239, 0);
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
  std::vector<uint8_t> decoded = ReferenceDecodeFrames(ReadFrames(20), 20, FrameFormat::ForDevice(720, false));
  for (int f = 0; f < 19; ++f)
    for (int column = 0; column < 192; column += 7)
      ASSERT_EQ(decoded[static_cast<size_t>((f * 16 + 3) * 192 + column)],
                image.At(image.width / 2 - 96 + column, 4 * f + 3));
}

// A sweep as the host reads it: gain 1 and level 255 (brightness is the
// image's grey), `frames` frames decoded, each Lines() x 192.
class Sweep : public Sensor {
 protected:
  std::vector<std::vector<uint8_t>> Frames(const ModelCase& c, const FingerPlacement& finger, const GreyImage* image,
                                           size_t frames) {
    MakeModel(c);
    if (image) device->PlaceFingerImage(finger, *image);
    std::string error;
    if (!image && finger.present) {
      EXPECT_TRUE(device->PlaceFinger(finger, &error)) << error;
    }
    LoadRegisters(c.model, 0x30, 239, 0);
    EXPECT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
    FrameFormat format = FrameFormat::ForDevice(c.model, c.threeBit);
    // One frame more than asked: the 8-bit stream's lag leaves the last frame short.
    std::vector<uint8_t> raw;
    for (size_t read = 0; read < frames + 1; read += 10) {
      std::vector<uint8_t> batch = ReadFrames(10);
      raw.insert(raw.end(), batch.begin(), batch.end());
    }
    std::vector<uint8_t> decoded = ReferenceDecodeFrames(raw, frames + 1, format);
    std::vector<std::vector<uint8_t>> out;
    size_t size = static_cast<size_t>(format.rowBytes) * 192;
    for (size_t f = 0; f < frames; ++f)
      out.emplace_back(decoded.begin() + static_cast<long>(f * size), decoded.begin() + static_cast<long>((f + 1) * size));
    return out;
  }
};

bool Covered(const std::vector<uint8_t>& frame) { return *std::min_element(frame.begin(), frame.end()) < 128; }
bool White(const std::vector<uint8_t>& frame) { return *std::min_element(frame.begin(), frame.end()) == 255; }

TEST_F(Sweep, FramesOverlapByTheRowsMovedAndShiftByTheDrift) {
  struct Case {
    const ModelCase& model;
    int rowsPerFrame;
    int driftColumns;
  } cases[] = {{kModels[0], 5, 0}, {kModels[0], 3, 1}, {kModels[0], -4, 0}, {kModels[1], 2, -1}, {kModels[1], 3, 0}};
  const GreyImage image = Fixture();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model.name) + ", rows per frame " + std::to_string(c.rowsPerFrame) + ", drift " +
                 std::to_string(c.driftColumns));
    FingerPlacement finger;
    finger.rowsPerFrame = c.rowsPerFrame;
    finger.startRow = 200;
    finger.driftColumnsPerFrame = c.driftColumns;
    finger.levelBackground = false;
    auto frames = Frames(c.model, finger, &image, 12);
    const int lines = device->Sensor().Lines();
    int compared = 0, mismatches = 0;
    for (size_t f = 0; f + 1 < frames.size(); ++f) {
      EXPECT_NE(frames[f], frames[f + 1]);
      // Line j of the next frame is line j + v of this one, columns moved by the drift.
      for (int j = 0; j < lines; ++j) {
        int earlier = j + c.rowsPerFrame;
        if (earlier < 0 || earlier >= lines) continue;
        for (int column = 0; column < 192; ++column) {
          int from = column + c.driftColumns;
          if (from < 0 || from >= 192) continue;
          ++compared;
          if (frames[f + 1][static_cast<size_t>(j * 192 + column)] != frames[f][static_cast<size_t>(earlier * 192 + from)])
            ++mismatches;
        }
      }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(Sweep, FingerRestsLeavesEarlyOrIsNotThere) {
  const GreyImage image = Fixture();
  FingerPlacement resting;
  resting.rowsPerFrame = 0;
  resting.startRow = 100;
  resting.levelBackground = false;
  auto frames = Frames(kModels[0], resting, &image, 30);
  for (const auto& frame : frames) {
    EXPECT_TRUE(Covered(frame));
    EXPECT_EQ(frame, frames[0]);
  }

  // 40 rows at 4 rows per frame: ten frames show the finger, then it has lifted.
  FingerPlacement shortSweep = resting;
  shortSweep.rowsPerFrame = 4;
  shortSweep.sweepRows = 40;
  frames = Frames(kModels[1], shortSweep, &image, 20);
  for (size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(Covered(frames[f]), f < 10);
    EXPECT_EQ(White(frames[f]), f >= 10);
  }

  FingerPlacement none;
  frames = Frames(kModels[0], none, nullptr, 20);
  for (const auto& frame : frames) EXPECT_TRUE(White(frame));
}

TEST_F(Sensor, LastSweepKeepsTheFramesTheHostReadAndWhereTheFingerWas) {
  MakeModel(kModels[1]);
  FingerPlacement finger;
  finger.rowsPerFrame = 2;
  finger.startRow = 30;
  finger.columnOffset = 5;
  finger.levelBackground = false;
  device->PlaceFingerImage(finger, Fixture());
  LoadRegisters(721, 0x30, 239, 0);
  ASSERT_TRUE(None(*device, "cf 20 00 00 84 30 ef 00 41 00").Good());  // a frame before the sweep: not part of it
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
  std::vector<uint8_t> read = ReadFrames(10), more = ReadFrames(10);
  read.insert(read.end(), more.begin(), more.end());
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 01 00 00 00 00 00 00 00").Good());

  const EmulatedDevice::SweepRecord& sweep = device->LastSweep();
  EXPECT_EQ(sweep.raw, read);
  EXPECT_EQ(sweep.frameBytes, 1536u);
  EXPECT_EQ(sweep.firstRow, 30 + 2 * 1);  // one frame went before the sweep
  EXPECT_EQ(sweep.firstColumn, 150 + 5 + 0 - 96);
  std::ifstream file(folder->Path() + "/device/sweep.raw", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), read);
  KeyValues values;
  std::string error;
  ASSERT_TRUE(ReadKeyValueFile(folder->Path() + "/device/sweep.txt", &values, &error)) << error;
  EXPECT_EQ(values["frames"], "20");
  EXPECT_EQ(values["sensor_model"], "721");

  // The next sweep starts a new record.
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
  EXPECT_TRUE(device->LastSweep().raw.empty());
}

// A print as optical and capacitive sensors give it: ridges in a disc on a
// grey background lit unevenly.
GreyImage PrintOnBackground(int background, int gradient) {
  GreyImage image;
  image.width = 240;
  image.height = 240;
  image.pixels.resize(240 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; ++x) {
      double level = std::min(255.0, background + gradient * (x + y) / 480.0);
      bool inside = (x - 120) * (x - 120) + (y - 120) * (y - 120) < 80 * 80;
      double ridge = 0.5 + 0.5 * std::cos(2 * std::acos(-1.0) * y / 9.0);  // 1 on a ridge's middle
      image.pixels[static_cast<size_t>(y * 240 + x)] =
          static_cast<uint8_t>(std::lround(inside ? level * (1 - 0.8 * ridge) : level));
    }
  return image;
}

TEST(FingerImage, LevellingLeavesRidgesDarkAndEverythingElseWhite) {
  const struct {
    int background, gradient;
  } cases[] = {{100, 0}, {90, 60}, {170, 80}, {255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("background " + std::to_string(c.background) + ", gradient " + std::to_string(c.gradient));
    GreyImage levelled = LevelBackground(PrintOnBackground(c.background, c.gradient));
    int offFinger = 255, ridgeMax = 0, valleyMin = 255;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 240; ++x) {
        int r2 = (x - 120) * (x - 120) + (y - 120) * (y - 120);
        uint8_t value = levelled.At(x, y);
        if (r2 >= 82 * 82) offFinger = std::min<int>(offFinger, value);
        if (r2 < 70 * 70 && y % 9 == 0) ridgeMax = std::max<int>(ridgeMax, value);
        if (r2 < 70 * 70 && y % 9 == 4) valleyMin = std::min<int>(valleyMin, value);
      }
    EXPECT_EQ(offFinger, 255);
    EXPECT_LE(ridgeMax, 10);
    EXPECT_GE(valleyMin, 230);
    PrintExtent print = FindPrint(levelled);
    ASSERT_TRUE(print.found);
    EXPECT_NEAR(print.firstRow, 42, 3);
    EXPECT_NEAR(print.lastRow, 198, 3);
    EXPECT_NEAR(print.centreColumn, 120, 1);
  }
}

TEST(FingerImage, OtherResolutionsAreScaledTo500Dpi) {
  // 569 dpi: a dark cross through pixel (284, 569) lands at (250, 500).
  GreyImage image;
  image.width = 569;
  image.height = 1138;
  image.pixels.assign(569 * 1138, 255);
  for (int x = 0; x < 569; ++x) image.pixels[static_cast<size_t>(569 * 569 + x)] = 0;
  for (int y = 0; y < 1138; ++y) image.pixels[static_cast<size_t>(y * 569 + 284)] = 0;
  GreyImage scaled = ResampleToSensor(image, 569);
  ASSERT_EQ(scaled.width, 500);
  ASSERT_EQ(scaled.height, 1000);
  auto darkest = [&](bool alongRows) {
    int best = 0, bestValue = 256;
    for (int i = 0; i < (alongRows ? 1000 : 500); ++i) {
      int value = alongRows ? scaled.At(100, i) : scaled.At(i, 100);
      if (value < bestValue) bestValue = value, best = i;
    }
    return best;
  };
  EXPECT_NEAR(darkest(true), 500, 1);
  EXPECT_NEAR(darkest(false), 250, 1);
  EXPECT_EQ(ResampleToSensor(image, 500).pixels, image.pixels);
}

// Every set of the shared data, each at its own size and resolution, swept
// from above the print: the frames are the image at 500 dpi with its
// background levelled, the print centred on the strip.
TEST_F(Sweep, ImagesOfEverySetSweepCentredOverTheirPrint) {
  const struct {
    const char* set;
    double dpi;
  } sets[] = {{"FVC2002_DB1_B", 500}, {"FVC2002_DB2_B", 569}, {"FVC2002_DB3_B", 500}, {"FVC2002_DB4_B", 500}};
  for (const auto& s : sets) {
    SCOPED_TRACE(s.set);
    std::string path = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/" + s.set + "/104_3.pgm";
    if (!std::ifstream(path)) GTEST_SKIP() << "finger images not found at " << path;
    GreyImage raw;
    std::string error;
    ASSERT_TRUE(ReadPgm(path, &raw, &error)) << error;
    GreyImage sensed = LevelBackground(ResampleToSensor(raw, s.dpi));
    PrintExtent print = FindPrint(sensed);
    ASSERT_TRUE(print.found);

    FingerPlacement finger;
    finger.present = true;
    finger.imagePath = path;
    finger.dpi = s.dpi;
    finger.centreOnPrint = true;
    finger.rowsPerFrame = 8;
    finger.startRow = print.firstRow - 24;
    const size_t count = static_cast<size_t>((sensed.height - finger.startRow) / 8 + 3);
    auto frames = Frames(kModels[0], finger, nullptr, count);
    // The frames show the resampled, levelled image, row for row.
    const int left = static_cast<int>(std::round(print.centreColumn)) - 96;
    int mismatches = 0;
    for (size_t f = 0; f < frames.size(); ++f)
      for (int j = 0; j < 16; ++j)
        for (int column = 0; column < 192; ++column) {
          int row = static_cast<int>(finger.startRow) + 8 * static_cast<int>(f) + j, x = left + column;
          uint8_t expected = row >= 0 && row < sensed.height && x >= 0 && x < sensed.width ? sensed.At(x, row) : 255;
          if (frames[f][static_cast<size_t>(j * 192 + column)] != expected) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(White(frames.back()));
    double sum = 0, weight = 0;
    for (const auto& frame : frames)
      for (size_t i = 0; i < frame.size(); ++i) {
        sum += (255 - frame[i]) * static_cast<double>(i % 192);
        weight += 255 - frame[i];
      }
    ASSERT_GT(weight, 0);
    EXPECT_NEAR(sum / weight, 96, 8);
  }
}

TEST_F(Sensor, FingerPlacementSurvivesARestart) {
  GreyImage image = Fixture();
  std::string path = folder->Path() + "/finger.pgm", error;
  ASSERT_TRUE(WritePgm(path, image, &error)) << error;
  FingerPlacement finger;
  finger.present = true;
  finger.imagePath = path;
  finger.rowsPerFrame = -2.5;
  finger.startRow = 300;
  finger.columnOffset = 7;
  finger.driftColumnsPerFrame = 0.25;
  finger.jitterRows = 0.5;
  finger.pressure = 0.75;
  finger.stillFrames = 12;
  finger.sweepRows = 150;
  finger.dpi = 569;
  finger.levelBackground = false;
  finger.centreOnPrint = true;
  ASSERT_TRUE(device->PlaceFinger(finger, &error)) << error;
  Reopen();
  const FingerPlacement& kept = device->State().finger;
  EXPECT_EQ(kept.imagePath, path);
  EXPECT_EQ(std::vector<double>({kept.rowsPerFrame, kept.startRow, kept.columnOffset, kept.driftColumnsPerFrame,
                                 kept.jitterRows, kept.pressure, kept.sweepRows, kept.dpi}),
            std::vector<double>({-2.5, 300, 7, 0.25, 0.5, 0.75, 150, 569}));
  EXPECT_EQ(kept.stillFrames, 12);
  EXPECT_FALSE(kept.levelBackground);
  EXPECT_TRUE(kept.centreOnPrint);
}

TEST_F(Sensor, FourBitSensorIsToldApartByItsLowNibbles) {
  // The host's first capture assumes the 8-bit model: 3072 bytes, r3 = 0x7C, r2 = 0.
  for (const ModelCase& c : {kModels[0], kModels[1]}) {
    SCOPED_TRACE(c.name);
    MakeModel(c, 2);
    std::vector<uint8_t> frame = CaptureDecoded(0xFC, 0x00, 0x7C);
    int varied = 0;
    double mean = std::accumulate(frame.begin(), frame.end(), 0.0) / frame.size();
    for (uint8_t value : frame)
      if (value > 15 && value < 240 && (value & 15) != 0 && (value & 15) != 15) ++varied;
    bool looks721 = varied <= 9 && mean < 250;
    EXPECT_EQ(looks721, c.model == 721);
  }
}

// The host's calibration pass for model 720 (S1 = 0xFC): raise r2 (and r3
// above 111) until the empty strip reads white.
std::pair<int, int> CalibrationPass(const std::function<std::vector<uint8_t>(int, int)>& capture) {
  int r2 = 0, r3 = 0;
  auto advance = [&] {
    if (r3 < 124) r3 += 4;
    if (r2 <= 239) r2 += 16;
  };
  for (;;) {
    std::vector<uint8_t> frame = capture(r2, r3);
    double bins[16] = {};
    for (int line = 0; line < 16; ++line)
      for (int x = 16; x <= 175; ++x) bins[frame[static_cast<size_t>(line * 192 + x)] / 16] += 1.0 / 2560;
    double zero = bins[0], dark = 0, mid = 0, top = bins[15];
    for (int b = 1; b <= 7; ++b) dark += bins[b];
    for (int b = 8; b <= 14; ++b) mid += bins[b];
    if (!(zero + dark > 0.7 || top <= 0.02)) {
      if (dark != 0 && dark + mid <= 0.2 && zero / (dark + mid) > 2) {
        advance();
        break;
      }
      if (dark == 0 && zero == 0 && mid <= 0.01) break;
      if (dark == 0 && zero != 0 && mid <= 0.005) {
        advance();
        break;
      }
    }
    if (r2 > 111) r3 += 4;
    r2 += 16;
    if (r2 > 239 || r3 >= 124) break;
  }
  return {r2, r3};
}

TEST_F(Sensor, ExposureHasAnOptimumThatCalibrationFindsAndBadSettingsMiss) {
  MakeModel(kModels[0], 2);
  auto capture = [this](int r2, int r3) {
    return CaptureDecoded(0xFC, static_cast<uint8_t>(r2), static_cast<uint8_t>(r3));
  };
  auto [r2, r3] = CalibrationPass(capture);
  // Found before the registers ran out, and the empty strip is white there but not one step earlier.
  EXPECT_LE(r2, 239);
  std::vector<uint8_t> empty = capture(r2, r3);
  EXPECT_GE(*std::min_element(empty.begin(), empty.end()), 240);
  std::vector<uint8_t> earlier = capture(r2 - 16, r3 - 4);
  EXPECT_LT(*std::min_element(earlier.begin(), earlier.end()), 240);

  // With these settings a finger is seen (twice the mean of the frame's second half below 240)...
  auto secondHalfMean = [](const std::vector<uint8_t>& frame) {
    return std::accumulate(frame.begin() + 1536, frame.end(), 0.0) / 1536;
  };
  EXPECT_GE(secondHalfMean(capture(r2, r3)), 240);
  FingerPlacement finger;
  finger.rowsPerFrame = 0;
  finger.startRow = 150;
  device->PlaceFingerImage(finger, Fixture());
  std::vector<uint8_t> covered = capture(r2, r3);
  EXPECT_LT(secondHalfMean(covered), 240);
  // ...with ridges clipped to black and valleys still bright.
  EXPECT_GT(std::count(covered.begin(), covered.end(), 0), 100);
  EXPECT_GT(std::count_if(covered.begin(), covered.end(), [](uint8_t v) { return v > 128; }), 100);

  // The registers all low: the strip is black, finger or not (the sensor's dark test).
  // (The five pixels a single frame cannot supply decode as white.)
  std::vector<uint8_t> dark = capture(0, 0);
  EXPECT_EQ(std::count_if(dark.begin(), dark.end(), [](uint8_t v) { return v > 50; }), 5);
}

TEST_F(Sensor, FingerRestsThenMovesThenLeaves) {
  MakeModel(kModels[0]);
  FingerPlacement finger;
  finger.rowsPerFrame = 10;
  finger.startRow = 300;
  finger.stillFrames = 3;
  device->PlaceFingerImage(finger, Fixture());
  LoadRegisters(720, 0x30, 239, 0);
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
  std::vector<uint8_t> decoded = ReferenceDecodeFrames(ReadFrames(16), 16, FrameFormat::ForDevice(720, false));
  auto frame = [&](int f) {
    return std::vector<uint8_t>(decoded.begin() + f * 3072, decoded.begin() + f * 3072 + 3000);
  };
  EXPECT_EQ(frame(0), frame(3));  // resting
  EXPECT_NE(frame(3), frame(4));  // moving
  // Past the image's last row (399) the strip is empty again: white.
  std::vector<uint8_t> gone = frame(15);
  EXPECT_EQ(*std::min_element(gone.begin(), gone.end()), 255);
}

TEST_F(Sensor, FramesFollowTheFrameRate) {
  MakeModel(kModels[0]);  // 500 frames per second
  LoadRegisters(720, 0xFC, 200, 20);
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
  uint64_t start = clock.NowMicroseconds();
  for (int read = 0; read < 10; ++read) ReadFrames(10);
  EXPECT_NEAR(static_cast<double>(clock.NowMicroseconds() - start), 100 * 2000.0, 2000.0);
}

TEST_F(Sensor, FramesTravelOnlyAsTheirModelAndPackingAllow) {
  MakeModel(kModels[2]);  // three-bit
  // No frame comes back from the capture itself; it waits in the frame buffer.
  EXPECT_FALSE(In(*device, "cf 20 06 00 84 fc 70 d0 41 00", 3072).Good());
  EXPECT_FALSE(In(*device, "cf 20 03 00 84 fc 70 d0 41 00", 1536).Good());
  ASSERT_TRUE(None(*device, "cf 20 00 00 84 fc 70 d0 41 00").Good());
  // A read-out of one 1536-byte frame, even when the command offers 3072 bytes.
  EXPECT_EQ(In(*device, "cf 21 00 00 00 06", 1536).data.size(), 1536u);
  // Nothing left, and no sweep running: a clear failure.
  EXPECT_EQ(In(*device, "cf 21 00 00 00 03", 1536).SenseText(), "02/04");
  // Reads must be whole frames.
  ASSERT_TRUE(None(*device, "cf 5f 55 aa 02 00 00 00 00 00 00 00").Good());
  EXPECT_FALSE(In(*device, "cf 21 00 00 00 01", 512).Good());
  EXPECT_FALSE(In(*device, "cf 20 00 00 85 fc 70 d0 41 00", 0).Good());  // unknown op
}

TEST_F(Sensor, KindFiveTestCaptureCarriesEightRowsOfFourBitPixels) {
  MakeModel(kModels[0]);
  FingerPlacement finger;
  finger.rowsPerFrame = 0;
  finger.startRow = 100;
  finger.levelBackground = false;
  const GreyImage image = Fixture();
  device->PlaceFingerImage(finger, image);
  // p1..p5 in bytes 4..8: op, r1 (gain 1), x = r3 = 0, y = r2 = 239.
  Answer answer = In(*device, "cf 20 02 00 84 30 00 ef 41 00", 1024);
  ASSERT_TRUE(answer.Good()) << answer.SenseText();
  ASSERT_EQ(answer.data.size(), 1024u);
  for (int k = 0; k < 192; ++k) {
    for (int i = 0; i < 4; ++i) {
      uint8_t b = answer.data[static_cast<size_t>(4 * k + i + 1)];
      int column = 191 - k;
      auto expected = [&](int row) { return 255 - ((255 - image.At(column + 54, 100 + row)) & 0xF0); };
      ASSERT_EQ(255 - (b >> 4) * 16, expected(2 * i));
      ASSERT_EQ(255 - (b & 15) * 16, expected(2 * i + 1));
    }
  }
}

// The sensor defect test: a light capture (r1 0x70, bytes 6/7 = 240/248) must
// read white and a dark one (r1 0x7C, 0/0) black on an empty sensor, on both
// bridge kinds, decoded as the device library converts test images.
TEST_F(Sensor, DefectTestSettingsReadWhiteAndBlack) {
  struct Case {
    const ModelCase& model;
    const char* capture;
    bool light;
  } cases[] = {
      {kModels[0], "cf 20 02 00 84 70 f0 f8 c0 00", true},
      {kModels[0], "cf 20 02 00 84 7c 00 00 c0 00", false},
      {kModels[2], "cf 20 00 00 84 70 f0 f8 c0 00", true},
      {kModels[2], "cf 20 00 00 84 7c 00 00 c0 00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capture);
    MakeModel(c.model, 2);
    std::vector<uint8_t> pixels;  // rows 0..7 of columns 10..181
    if (c.model.bridgeKind == 5) {
      std::vector<uint8_t> image = In(*device, c.capture, 1024).data;
      ASSERT_EQ(image.size(), 1024u);
      for (int k = 10; k <= 181; ++k)
        for (int i = 0; i < 4; ++i) {
          uint8_t b = image[static_cast<size_t>(4 * k + i + 1)];
          pixels.push_back(static_cast<uint8_t>(255 - (b >> 4) * 16));
          pixels.push_back(static_cast<uint8_t>(255 - (b & 15) * 16));
        }
    } else {
      ASSERT_TRUE(None(*device, c.capture).Good());
      std::vector<uint8_t> image = In(*device, "cf 21 00 00 00 06", 1536).data;
      ASSERT_EQ(image.size(), 1536u);
      for (size_t n = 0; n < image.size(); ++n) {
        uint8_t first = static_cast<uint8_t>(((image[n] & 0x0E) * 16) & 0xFF), second = image[n] & 0xE0;
        for (size_t p : {2 * n, 2 * n + 1}) {
          size_t column = 191 - p / 16, row = p % 16;
          if (row < 8 && column >= 10 && column <= 181)
            pixels.push_back(static_cast<uint8_t>(255 - (p % 2 ? second : first)));
        }
      }
    }
    ASSERT_FALSE(pixels.empty());
    if (c.light)
      EXPECT_GE(*std::min_element(pixels.begin(), pixels.end()), 210);
    else
      EXPECT_LE(*std::max_element(pixels.begin(), pixels.end()), 50);
  }
}

TEST_F(Sensor, UserModeCaptureDeliversOneFrame) {
  MakeModel(kModels[1]);                                                // model 721: 1536-byte frames
  ASSERT_EQ(Control(*device, "800600cf84740000").bytesTransferred, 0);  // op 0x84, r1 0x74
  ASSERT_EQ(Control(*device, "800601cf80100000").bytesTransferred, 0);  // x, y
  std::vector<uint8_t> data;
  EXPECT_EQ(Control(*device, "800602cf41010006", &data).bytesTransferred, 1536);
  // Without staging the registers again the capture is refused.
  EXPECT_EQ(Control(*device, "800602cf41010006").bytesTransferred, -1);
}

}  // namespace
}  // namespace kvr::emulator::test
