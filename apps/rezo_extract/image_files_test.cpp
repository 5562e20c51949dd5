#include "apps/rezo_extract/image_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr::apps {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(EncodePng, TwoGreyPixelsInOneStoredBlock) {
  const std::vector<uint8_t> expected = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0xD1, 0x49, 0x20, 0x56, 0x00, 0x00, 0x00,
      0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 0x00, 0x10, 0x20, 0x00, 0x43, 0x00,
      0x31, 0x3E, 0x53, 0x75, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(EncodePng(2, 1, 1, {0x10, 0x20}), expected);
}

TEST(EncodePng, LargeImagesSplitIntoFullStoredBlocks) {
  // 300 x 300 RGB: 270300 bytes of scanlines need five stored blocks.
  std::vector<uint8_t> png = EncodePng(300, 300, 3, std::vector<uint8_t>(300 * 300 * 3, 7));
  // Signature, IHDR (25), IDAT header (8) + zlib header (2), blocks (5 x 5 + data), adler (4), CRC (4), IEND (12).
  EXPECT_EQ(png.size(), 8u + 25 + 8 + 2 + 5 * 5 + 300 * 901 + 4 + 4 + 12);
  EXPECT_EQ(png[8 + 25 + 8 + 2], 0x00);  // first block is not the last
}

TEST(ParsePgm, BinaryAndPlainFormsWithComments) {
  engine::GreyImage image;
  std::string error;
  std::vector<uint8_t> binary = Bytes("P5\n# a comment\n3 2\n255\n");
  binary.insert(binary.end(), {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(ParsePgm(binary, image, error)) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(ParsePgm(Bytes("P2 2 1 15 0 15"), image, error)) << error;
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 255}));
}

TEST(ParsePgm, RejectsWhatItCannotReadCompletely) {
  engine::GreyImage image;
  std::string error;
  const char* bad[] = {"P6 1 1 255 abc",       "P5 2 2 255\n123", "P5 2 2 65535\n12345678", "P5 0 2 255\n",
                       "P5 99999 99999 255\n", "P2 2 1 15 0",     "P2 2 1 15 0 16"};
  for (const char* text : bad) {
    EXPECT_FALSE(ParsePgm(Bytes(text), image, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kvr::apps
