/*
 * Checks that ParsePgm reads both PGM forms, including one with a header comment, and that every
 * input it cannot read completely fails with an error message.
 */
#include "apps/rezo_extract/image_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr::apps {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(ParsePgm, BinaryAndPlainFormsWithComments) {
  engine::GreyImage image;
  std::string error;
  std::vector<uint8_t> binary = Bytes("P5\n# a comment\n3 2\n255\n");
  binary.insert(binary.end(), {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(ParsePgm(binary, image, error)) << error;
  EXPECT_EQ(image.width, 3);
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  // Plain form on one line: maximum 15 maps 0 to 0 and 15 to 255.
  ASSERT_TRUE(ParsePgm(Bytes("P2 2 1 15 0 15"), image, error)) << error;
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 255}));
}

TEST(ParsePgm, RejectsWhatItCannotReadCompletely) {
  engine::GreyImage image;
  std::string error;
  // In order: wrong magic, three bytes for four pixels, a 16-bit maximum, zero width, sides past
  // 32768, a missing sample, and a sample above the maximum.
  const char* bad[] = {"P6 1 1 255 abc",       "P5 2 2 255\n123", "P5 2 2 65535\n12345678", "P5 0 2 255\n",
                       "P5 99999 99999 255\n", "P2 2 1 15 0",     "P2 2 1 15 0 16"};
  for (const char* text : bad) {
    EXPECT_FALSE(ParsePgm(Bytes(text), image, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace kvr::apps
