/*
 * ForDevice picks the pixel packing, decoded lines per frame, crop offset and raw frame size for a
 * device. ReferenceDecodeFrames first unpacks every raw byte into one byte per pixel, then lays
 * out each frame's raw rows as mirrored, inverted columns of 192 pixels.
 */
#include "emulator/reference_frame_decoder.h"

namespace kvr::emulator {

FrameFormat FrameFormat::ForDevice(int sensorModel, bool threeBitPixels) {
  if (sensorModel == 721) return FrameFormat{PixelPacking::FourBit, 8, 0, 1536};
  if (threeBitPixels) return FrameFormat{PixelPacking::ThreeBit, 16, 5, 1536};
  return FrameFormat{PixelPacking::EightBit, 16, 5, 3072};
}

std::vector<uint8_t> ReferenceDecodeFrames(const std::vector<uint8_t>& raw, size_t frames, const FrameFormat& format) {
  std::vector<uint8_t> unpacked;
  unpacked.reserve(raw.size() * 2);
  for (uint8_t b : raw) {
    switch (format.packing) {
      case PixelPacking::EightBit:
        unpacked.push_back(b);
        break;
      case PixelPacking::FourBit:
        unpacked.push_back(b & 0xF0);
        unpacked.push_back(static_cast<uint8_t>(b << 4));
        break;
      case PixelPacking::ThreeBit:
        unpacked.push_back(static_cast<uint8_t>((b & 0xFE) << 4));
        unpacked.push_back(b & 0xE0);
        break;
    }
  }
  // Unpacked pixels per raw frame. For example, with 4-bit packing and 1536-byte frames, 3072 raw
  // bytes give 6144 pixels over 2 frames, or 3072 per frame. raw must hold at least one full
  // frame, or the divisor is zero.
  size_t pixelsPerFrame = unpacked.size() / (raw.size() / format.rawBytes);
  std::vector<uint8_t> decoded(frames * format.rowBytes * 192, 255);
  for (size_t f = 0; f < frames; ++f) {
    for (int i = 0; i < 192; ++i) {
      for (int j = 0; j < format.rowBytes; ++j) {
        size_t source = f * pixelsPerFrame + format.cropOffset + j + static_cast<size_t>(i) * format.rowBytes;
        // Sources past the unpacked data keep the 255 (white) the output was filled with.
        if (source >= unpacked.size()) continue;
        // Raw row i goes to column 191 - i, so row 0 ends up last in each 192-pixel line.
        decoded[(f * format.rowBytes + j) * 192 + (191 - i)] = static_cast<uint8_t>(255 - unpacked[source]);
      }
    }
  }
  return decoded;
}

}  // namespace kvr::emulator
