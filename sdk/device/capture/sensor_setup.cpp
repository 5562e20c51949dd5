/*
 * Sets up the sensor on an open device. A probe frame decoded as model 720 decides the model, and
 * the link geometry and capture settings are set to match it. Unless the link is a full-speed hub
 * port, CalibrateSensor then fills pairs A and B through CaptureDecodedFrame, and S1..S3 start
 * from base S1 and pair A.
 */
#include "sensor_setup.h"

#include "frame_decoding.h"
#include "sdk/device/transport/device_commands.h"
#include "sensor_calibration.h"

namespace kvr::device {

FrameGeometry GeometryOf(const DeviceLink& link) {
  FrameGeometry geometry;
  geometry.rawRows = link.rawRows;
  geometry.rawRowBytes = link.rawRowBytes;
  geometry.cropOffset = link.cropOffset;
  // Three-bit pixels take precedence over the sensor model.
  geometry.packing = link.threeBitPixels       ? PixelPacking::ThreeBit
                     : link.sensorModel == 721 ? PixelPacking::FourBit
                                               : PixelPacking::EightBit;
  return geometry;
}

std::optional<std::vector<uint8_t>> CaptureDecodedFrame(DeviceLink& link, const CaptureRegisters& registers) {
  const FrameGeometry geometry = GeometryOf(link);
  const CaptureShape shape{link.sensorModel, link.threeBitPixels != 0};
  // Room past the frame: the crop offset reads a few bytes beyond it.
  std::vector<uint8_t> raw(3072 + 16, 0);
  if (!CaptureFrame(link, registers, raw.data())) return std::nullopt;
  size_t rawLength = CaptureByteCount(registers, shape);
  if (link.threeBitPixels) {
    // Three-bit frames only arrive through the frame buffer.
    rawLength = geometry.RawFrameBytes();
    // (1536 + 511) / 512 gives 3 blocks for a 1536-byte frame.
    if (!ReadFrameBuffer(link, static_cast<uint8_t>((rawLength + 511) / 512), raw.data())) return std::nullopt;
  }
  // Bytes past rawLength, including the crop's overrun, decode as white.
  return DecodeFrames(raw.data(), rawLength, 1, geometry);
}

DeviceResult DetectAndCalibrateSensor(RidgeonState& state) {
  DeviceLink& link = state.link;
  CaptureSettings& c = state.capture;
  // The probe is decoded with model 720 geometry, which DetectSensorModel expects.
  link.sensorModel = 720;
  link.rawRows = 192;
  link.rawRowBytes = 16;
  link.cropOffset = 5;
  const auto probe = CaptureDecodedFrame(link, CaptureRegisters{0x84, 0xFC, 0x00, 0x7C, 0x41});
  if (!probe) return DeviceResult::CommandFailed;
  const bool userMode = link.carrier == CarrierKind::HubPort;
  if (DetectSensorModel(*probe) == 721) {
    link.sensorModel = 721;
    link.rawRowBytes = 8;
    link.cropOffset = 0;
    link.framesPerRead = userMode ? 4 : 10;
    c.frameBudget = userMode ? 1000 : 2000;
    c.minimumFrames = 200;
    c.s1 = 0x74;
  } else {
    link.framesPerRead = userMode ? 1 : 10;
    c.frameBudget = 300;
    c.minimumFrames = 60;
    c.s0 = 0x84;
    c.s1 = 0xFC;
    c.s3 = 0x70;
    c.s4 = 0x41;
  }
  c.speedClass = 1;
  c.fingerThreshold = 240;
  c.centringTolerance = 15;
  c.status = 0;
  // This gives 3072 bytes for model 720 and 1536 for model 721.
  link.frameBytes = link.rawRows * link.rawRowBytes;
  // A full-speed hub-port link is too slow to calibrate.
  if (link.carrier == CarrierKind::HubPort && state.fullSpeed != 2) return DeviceResult::Ok;

  const auto calibration = CalibrateSensor(link.sensorModel, c.s0, c.s4, [&link](const CaptureRegisters& registers) {
    return CaptureDecodedFrame(link, registers);
  });
  // On a failed capture the pairs and S1..S3 keep their earlier values.
  if (!calibration) return DeviceResult::CommandFailed;
  c.pairA[0] = calibration->pairA.r2;
  c.pairA[1] = calibration->pairA.r3;
  c.pairB[0] = calibration->pairB.r2;
  c.pairB[1] = calibration->pairB.r3;
  c.s1 = link.sensorModel == 720 ? 0xFC : 0x74;
  c.s2 = c.pairA[0];
  c.s3 = c.pairA[1];
  return DeviceResult::Ok;
}

}  // namespace kvr::device
