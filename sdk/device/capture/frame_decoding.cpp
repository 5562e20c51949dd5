/*
 * Decodes raw frames in two passes. Each frame is first unpacked according to its packing into one
 * buffer holding all frames. Every frame is then cropped, transposed, mirrored and inverted from
 * that buffer, so a crop can reach into the following frame.
 */
#include "frame_decoding.h"

namespace kvr::device {

size_t FrameGeometry::RawFrameBytes() const {
  // Model 721 sends 1536 bytes per frame of which the first half carries its 4-bit pixels.
  if (packing == PixelPacking::ThreeBit) return FramePixels() / 2;
  return size_t(rawRows) * rawRowBytes;
}

void UnpackFourBit(uint8_t b, uint8_t& first, uint8_t& second) {
  first = static_cast<uint8_t>(b & 0xF0);
  second = static_cast<uint8_t>(b << 4);
}

void UnpackThreeBit(uint8_t b, uint8_t& first, uint8_t& second) {
  first = static_cast<uint8_t>((b & 0xFE) << 4);
  second = static_cast<uint8_t>(b & 0xE0);
}

std::vector<uint8_t> DecodeFrames(const uint8_t* raw, size_t rawLength, size_t frameCount, const FrameGeometry& geometry) {
  const size_t pixels = geometry.FramePixels();
  const size_t rawFrame = geometry.RawFrameBytes();
  std::vector<uint8_t> unpacked(pixels * frameCount, 0);
  for (size_t f = 0; f < frameCount; ++f) {
    uint8_t* out = unpacked.data() + f * pixels;
    const size_t start = f * rawFrame;
    // Bytes past rawLength read as 0, which is black before inversion.
    auto rawByte = [&](size_t i) -> uint8_t { return start + i < rawLength ? raw[start + i] : 0; };
    switch (geometry.packing) {
      case PixelPacking::EightBit:
        for (size_t i = 0; i < pixels; ++i) out[i] = rawByte(i);
        break;
      case PixelPacking::FourBit:
        for (size_t i = 0; i < pixels / 2; ++i) UnpackFourBit(rawByte(i), out[2 * i], out[2 * i + 1]);
        break;
      case PixelPacking::ThreeBit:
        for (size_t i = 0; i < pixels / 2; ++i) UnpackThreeBit(rawByte(i), out[2 * i], out[2 * i + 1]);
        break;
    }
  }
  std::vector<uint8_t> decoded(pixels * frameCount);
  const int rows = geometry.rawRows, rowBytes = geometry.rawRowBytes;
  for (size_t f = 0; f < frameCount; ++f) {
    const size_t base = f * pixels + geometry.cropOffset;
    uint8_t* out = decoded.data() + f * pixels;
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < rowBytes; ++j) {
        // With crop 5 and 16 bytes per row, row 191 byte 15 reads index 3076 of a 3072-pixel
        // frame: the next frame's fifth byte, or white past the last frame.
        const size_t index = base + j + size_t(i) * rowBytes;
        const uint8_t value = index < unpacked.size() ? unpacked[index] : 0;
        // Raw row i, byte j lands in line j at pixel rows - 1 - i, so raw row 0 fills each line's
        // last pixel.
        out[size_t(j) * rows + (rows - 1 - i)] = static_cast<uint8_t>(255 - value);
      }
  }
  return decoded;
}

}  // namespace kvr::device
