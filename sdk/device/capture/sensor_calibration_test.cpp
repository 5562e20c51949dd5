#include "sensor_calibration.h"

#include <gtest/gtest.h>

namespace kvr::device {
namespace {

TEST(SensorModel, HighNibbleOnlyFramesMeanModel721) {
  std::vector<uint8_t> highNibble(3072);
  for (size_t i = 0; i < highNibble.size(); ++i) highNibble[i] = static_cast<uint8_t>((i % 16) << 4);
  EXPECT_EQ(DetectSensorModel(highNibble), 721);
  auto fullGrey = highNibble;
  for (int i = 0; i < 10; ++i) fullGrey[i] = 0x47;  // ten mid-grey bytes with a low nibble
  EXPECT_EQ(DetectSensorModel(fullGrey), 720);
  EXPECT_EQ(DetectSensorModel(std::vector<uint8_t>(3072, 255)), 720);  // blank: no verdict, stays 720
}

// A sensor whose every pixel has one grey value.
DecodedFrameCapture Uniform(uint8_t value, std::vector<CaptureRegisters>* log = nullptr) {
  return [value, log](const CaptureRegisters& r) -> std::optional<std::vector<uint8_t>> {
    if (log) log->push_back(r);
    return std::vector<uint8_t>(3072, value);
  };
}

TEST(SensorCalibration, WhiteFrameEndsEachPassAtOnce) {
  std::vector<CaptureRegisters> log;
  const auto model720 = CalibrateSensor(720, 0x84, 0x41, Uniform(255, &log));
  ASSERT_TRUE(model720);
  EXPECT_EQ(model720->pairA, (RegisterPair{0, 0}));  // model 720 ends without advancing
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].r1, 0xFC);
  EXPECT_EQ(log[1].r1, 0xFE);
  const auto model721 = CalibrateSensor(721, 0x84, 0x41, Uniform(255));
  ASSERT_TRUE(model721);
  EXPECT_EQ(model721->pairA, (RegisterPair{16, 16}));  // model 721 advances first
}

TEST(SensorCalibration, BlackFrameWalksToTheEndOfTheRange) {
  std::vector<CaptureRegisters> log;
  const auto model720 = CalibrateSensor(720, 0x84, 0x41, Uniform(0, &log));
  ASSERT_TRUE(model720);
  // r3 rises only once r2 has passed 111: 0..96 keep r3 at 0, then +4 per step until r2 > 239.
  EXPECT_EQ(model720->pairA, (RegisterPair{240, 32}));
  EXPECT_EQ(model720->pairB, (RegisterPair{240, 32}));
  EXPECT_EQ(log.size(), 30u);
  const auto model721 = CalibrateSensor(721, 0x84, 0x41, Uniform(0));
  EXPECT_EQ(model721->pairA, (RegisterPair{240, 128}));
}

TEST(SensorCalibration, BalancedFrameAdvancesOnceAndStops) {
  // 80% white (bin 15), 20% black (bin 0): not too dark, enough white, dark = 0, mid = 0 ->
  // zero != 0 and mid <= 0.005: advance and end.
  auto frame = std::vector<uint8_t>(3072, 255);
  for (int line = 0; line < 16; ++line)
    for (int x = 16; x < 48; ++x) frame[line * 192 + x] = 0;
  const auto capture = [&frame](const CaptureRegisters&) { return std::optional<std::vector<uint8_t>>(frame); };
  const auto result = CalibrateSensor(720, 0x84, 0x41, capture);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pairA, (RegisterPair{16, 4}));
}

TEST(SensorCalibration, FailedCaptureFails) {
  int calls = 0;
  const auto failing = [&calls](const CaptureRegisters&) -> std::optional<std::vector<uint8_t>> {
    if (++calls > 3) return std::nullopt;
    return std::vector<uint8_t>(3072, 0);
  };
  EXPECT_FALSE(CalibrateSensor(720, 0x84, 0x41, failing));
}

}  // namespace
}  // namespace kvr::device
