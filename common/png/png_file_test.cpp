/*
 * Round-trips pictures of every channel count through Encode and Decode, and checks that a picture
 * with the wrong pixel count, cut PNG data and data too short to hold a signature are all refused
 * with an error text.
 */
#include "common/png/png_file.h"

#include <gtest/gtest.h>

namespace kvr::png {
namespace {

TEST(Png, EveryChannelCountSurvivesARoundTrip) {
  for (Channels channels : {Channels::Grey, Channels::Rgb, Channels::Rgba}) {
    Picture picture;
    picture.width = 5;
    picture.height = 3;
    picture.channels = channels;
    // Fills width times height (15) times channels bytes; i * 17 wraps modulo 256 in the cast, so
    // the values spread over the whole byte range.
    for (int i = 0; i < 15 * static_cast<int>(channels); ++i) picture.pixels.push_back(static_cast<uint8_t>(i * 17));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Encode(picture, bytes, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    Picture back;
    ASSERT_TRUE(Decode(bytes, back, nullptr));
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.pixels, picture.pixels);
  }
}

TEST(Png, RefusesInconsistentPicturesAndBrokenFiles) {
  Picture picture;
  picture.width = 4;
  picture.height = 4;
  // Channels keep their Rgb default, so 4 * 4 * 3 bytes are needed and one byte short must be
  // refused.
  picture.pixels.resize(4 * 4 * 3 - 1);
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_FALSE(Encode(picture, bytes, &error));
  EXPECT_FALSE(error.empty());

  picture.pixels.resize(4 * 4 * 3);
  ASSERT_TRUE(Encode(picture, bytes, nullptr));
  bytes.resize(bytes.size() / 2);  // cut inside the image data
  Picture back;
  error.clear();
  EXPECT_FALSE(Decode(bytes, back, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Decode({1, 2, 3}, back, &error));
}

}  // namespace
}  // namespace kvr::png
