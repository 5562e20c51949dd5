// The host's frame decoding, kept here as the reference the emulator's tests
// and tools decode with (the host's own decoder lives with the capture code).
// Unpack to one byte per pixel (8-bit as is; 4-bit: b & 0xF0, then b << 4;
// 3-bit: (b & 0xFE) << 4, then b & 0xE0), then transpose, mirror and invert:
//   decoded[j * 192 + (191 - i)] = 255 - unpacked[cropOffset + j + i * rowBytes]
// for raw row i (0..191) and byte j (0..rowBytes-1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr::emulator {

enum class PixelPacking { EightBit, FourBit, ThreeBit };

struct FrameFormat {
  PixelPacking packing = PixelPacking::EightBit;
  int rowBytes = 16;  // decoded lines per frame
  int cropOffset = 5;
  size_t rawBytes = 3072;

  static FrameFormat ForDevice(int sensorModel, bool threeBitPixels);
};

// Decodes `frames` consecutive raw frames into frames x rowBytes lines of 192
// pixels. Pixels that the crop offset would take from past the last frame read
// as white.
std::vector<uint8_t> ReferenceDecodeFrames(const std::vector<uint8_t>& raw, size_t frames, const FrameFormat& format);

}  // namespace kvr::emulator
