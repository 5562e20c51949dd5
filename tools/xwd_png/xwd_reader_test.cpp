#include "tools/xwd_png/xwd_reader.h"

#include <gtest/gtest.h>

namespace kvr::tools {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A 2 x 1 dump as Xvfb writes it: 32 bits per pixel, least significant byte first.
std::vector<uint8_t> TwoPixelDump() {
  std::vector<uint8_t> dump;
  const uint32_t header[25] = {104, 7, 2, 24, 2, 1, 0, 0, 32, 0, 32, 32, 8, 4, 0xFF0000, 0xFF00, 0xFF, 8, 0, 0,
                               2,   1, 0, 0, 0};
  for (uint32_t field : header) Put32(dump, field);
  dump.insert(dump.end(), {'w', 'i', 'n', 0});                    // the window name
  dump.insert(dump.end(), {0x30, 0x20, 0x10, 0, 0xFF, 0, 0, 0});  // (0x10, 0x20, 0x30), blue
  return dump;
}

TEST(Xwd, DecodesTrueColorPixelsAndCrops) {
  png::Picture picture;
  std::string error;
  ASSERT_TRUE(DecodeXwd(TwoPixelDump(), picture, error)) << error;
  EXPECT_EQ(picture.width, 2);
  EXPECT_EQ(picture.pixels, (std::vector<uint8_t>{0x10, 0x20, 0x30, 0, 0, 0xFF}));
  png::Picture right = Crop(picture, 1, 0, 5, 5);
  EXPECT_EQ(right.width, 1);
  EXPECT_EQ(right.pixels, (std::vector<uint8_t>{0, 0, 0xFF}));
}

TEST(Xwd, RefusesShortOrForeignDumps) {
  png::Picture picture;
  std::string error;
  std::vector<uint8_t> dump = TwoPixelDump();
  dump.pop_back();
  EXPECT_FALSE(DecodeXwd(dump, picture, error));
  dump = TwoPixelDump();
  dump[7] = 6;  // file version
  EXPECT_FALSE(DecodeXwd(dump, picture, error));
  EXPECT_FALSE(DecodeXwd({1, 2, 3}, picture, error));
}

}  // namespace
}  // namespace kvr::tools
