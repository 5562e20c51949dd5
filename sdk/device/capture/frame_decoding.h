// Turning raw sensor frames into lines of 192 grey pixels: unpack, transpose,
// mirror and invert (255 is white, no finger). The emulator encodes frames
// with code of its own, kept apart on purpose so that a mistake in one side
// is not copied into the other; frame_packing_test holds them to each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr::device {

enum class PixelPacking { EightBit, FourBit, ThreeBit };

struct FrameGeometry {
  int rawRows = 192;
  int rawRowBytes = 16;  // pixels per raw row after unpacking: 16 (model 720) or 8 (model 721)
  int cropOffset = 5;    // first unpacked byte of a frame that is used
  PixelPacking packing = PixelPacking::EightBit;

  // Pixels of one frame, and the bytes of one frame as the device sends it.
  size_t FramePixels() const { return size_t(rawRows) * rawRowBytes; }
  size_t RawFrameBytes() const;
};

// Two pixels from one packed byte, in the order they appear.
void UnpackFourBit(uint8_t b, uint8_t& first, uint8_t& second);
void UnpackThreeBit(uint8_t b, uint8_t& first, uint8_t& second);

// Decodes `frameCount` consecutive raw frames. Each decoded frame is
// rawRowBytes lines of rawRows pixels. The crop offset makes the last pixels
// of a frame come from the start of the next one; past the last frame they
// read as black raw pixels (white once inverted) rather than outside the data.
std::vector<uint8_t> DecodeFrames(const uint8_t* raw, size_t rawLength, size_t frameCount, const FrameGeometry& geometry);

}  // namespace kvr::device
