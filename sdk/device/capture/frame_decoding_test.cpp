#include "frame_decoding.h"

#include <gtest/gtest.h>

namespace kvr::device {
namespace {

TEST(FrameDecoding, UnpacksPackedPixels) {
  uint8_t a, b;
  UnpackFourBit(0xAB, a, b);
  EXPECT_EQ(a, 0xA0);
  EXPECT_EQ(b, 0xB0);
  UnpackThreeBit(0xB7, a, b);  // (0xB6 << 4) & 0xFF, 0xB7 & 0xE0
  EXPECT_EQ(a, 0x60);
  EXPECT_EQ(b, 0xA0);
}

TEST(FrameDecoding, EightBitFrameIsTransposedMirroredInvertedAndCropped) {
  const FrameGeometry model720{192, 16, 5, PixelPacking::EightBit};
  std::vector<uint8_t> raw(3072);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const auto decoded = DecodeFrames(raw.data(), raw.size(), 1, model720);
  ASSERT_EQ(decoded.size(), 3072u);
  // decoded[j*192 + 191 - i] = 255 - raw[5 + j + 16 i]
  for (int i : {0, 1, 100, 190}) {
    for (int j : {0, 7, 10}) EXPECT_EQ(decoded[j * 192 + 191 - i], 255 - raw[5 + j + 16 * i]) << i << "," << j;
  }
  // The last raw row's last five pixels lie past the frame: white, never read outside.
  EXPECT_EQ(decoded[11 * 192 + 0], 255);
  EXPECT_EQ(decoded[15 * 192 + 0], 255);
  EXPECT_EQ(decoded[10 * 192 + 0], 255 - raw[5 + 10 + 16 * 191]);
}

TEST(FrameDecoding, CropReadsIntoTheNextFrameOfAMultiFrameRead) {
  const FrameGeometry model720{192, 16, 5, PixelPacking::EightBit};
  std::vector<uint8_t> raw(2 * 3072, 0);
  raw[3072] = 0x40;  // first byte of the second frame
  const auto decoded = DecodeFrames(raw.data(), raw.size(), 2, model720);
  EXPECT_EQ(decoded[11 * 192 + 0], 255 - 0x40);
}

TEST(FrameDecoding, FourAndThreeBitFrames) {
  const FrameGeometry model721{192, 8, 0, PixelPacking::FourBit};
  std::vector<uint8_t> raw721(1536, 0xFF);
  raw721[0] = 0x3C;  // raw row 0: pixels 0x30, 0xC0
  const auto decoded721 = DecodeFrames(raw721.data(), raw721.size(), 1, model721);
  ASSERT_EQ(decoded721.size(), 1536u);
  EXPECT_EQ(decoded721[0 * 192 + 191], 255 - 0x30);
  EXPECT_EQ(decoded721[1 * 192 + 191], 255 - 0xC0);
  EXPECT_EQ(decoded721[2 * 192 + 191], 255 - 0xF0);

  const FrameGeometry threeBit{192, 16, 5, PixelPacking::ThreeBit};
  EXPECT_EQ(threeBit.RawFrameBytes(), 1536u);
  std::vector<uint8_t> raw3(1536, 0);
  raw3[3] = 0xB7;  // unpacked pixels 6 and 7: 0x60, 0xA0 -> crop 5: row 0 bytes 1 and 2
  const auto decoded3 = DecodeFrames(raw3.data(), raw3.size(), 1, threeBit);
  EXPECT_EQ(decoded3[1 * 192 + 191], 255 - 0x60);
  EXPECT_EQ(decoded3[2 * 192 + 191], 255 - 0xA0);
}

}  // namespace
}  // namespace kvr::device
