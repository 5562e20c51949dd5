// The emulator's frame encoder and the host's frame decoder are written
// apart on purpose, each from the bridge's layout, so that one cannot hide a
// mistake of the other. Here they must agree on every pixel of a frame in
// every packing, down to the bits the packing keeps.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "capture/frame_decoding.h"
#include "emulator/sweep_sensor.h"

namespace kvr::device {
namespace {

// Darkness rising across the strip, the same on every row, so that every
// level of every packing occurs and consecutive frames are alike wherever
// the finger rests.
emulator::GreyImage Gradient() {
  emulator::GreyImage image;
  image.width = 192;
  image.height = 400;
  image.pixels.resize(size_t(image.width) * image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels[size_t(y) * image.width + x] = uint8_t(x * 255 / 191);
  return image;
}

TEST(FramePacking, EmulatorEncodingDecodesToTheFramePixelForPixel) {
  struct Case {
    const char* name;
    int model;
    bool threeBit;
    FrameGeometry geometry;
    uint8_t keptBits;  // of a pixel's darkness
  };
  const Case cases[] = {
      {"720, 8-bit", 720, false, FrameGeometry{192, 16, 5, PixelPacking::EightBit}, 0xFF},
      {"720, three-bit", 720, true, FrameGeometry{192, 16, 5, PixelPacking::ThreeBit}, 0xE0},
      {"721, 4-bit", 721, false, FrameGeometry{192, 8, 0, PixelPacking::FourBit}, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emulator::DeviceSettings settings = emulator::DeviceSettings::Defaults(1 << 20);
    settings.sensorModel = c.model;
    settings.threeBitPixels = c.threeBit;
    settings.sensorNoise = 0;
    emulator::ManualClock clock;
    emulator::SweepSensor sensor(settings, &clock);
    emulator::FingerPlacement finger;
    finger.present = true;
    finger.rowsPerFrame = 0;
    finger.startRow = 100;
    finger.levelBackground = false;
    sensor.PlaceFingerImage(finger, Gradient());
    emulator::SensorRegisters registers;
    registers.r1 = 0x30;  // gain 1, white level 255
    registers.x = c.model == 721 ? 239 : 0;
    registers.y = c.model == 721 ? 0 : 239;
    sensor.LoadRegisters(registers);

    const std::vector<uint8_t> brightness = sensor.NextFrameBrightness();
    // Two frames: the crop offset takes the first frame's last pixels from
    // the start of the second.
    std::vector<uint8_t> raw = sensor.NextRawFrame();
    const std::vector<uint8_t> next = sensor.NextRawFrame();
    raw.insert(raw.end(), next.begin(), next.end());
    ASSERT_EQ(raw.size(), 2 * c.geometry.RawFrameBytes());
    const std::vector<uint8_t> decoded = DecodeFrames(raw.data(), raw.size(), 2, c.geometry);
    ASSERT_EQ(decoded.size(), 2 * brightness.size());

    std::set<uint8_t> levels;
    for (size_t i = 0; i < brightness.size(); ++i) {
      const uint8_t expected = uint8_t(255 - ((255 - brightness[i]) & c.keptBits));
      ASSERT_EQ(decoded[i], expected) << "pixel " << i % 192 << " of line " << i / 192;
      levels.insert(decoded[i]);
    }
    EXPECT_GE(levels.size(), c.keptBits == 0xE0 ? 8u : 16u) << "the frame must show every level the packing keeps";
  }
}

}  // namespace
}  // namespace kvr::device
