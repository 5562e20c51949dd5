/*
 * Tests ExtractFeatures as a whole. It covers a blank image, cropping that must change nothing or
 * restore coordinates, and each write-back mode against the stage images. It also covers extreme
 * image shapes, and real images from public sets when they are on disk. Records are heap-allocated
 * with make_unique, and SameMinutiae compares every minutia field plus clarity.
 */
#include "sdk/engine/minutiae/feature_extraction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sdk/engine/minutiae/synthetic_finger_for_test.h"
#include "sdk/engine/preprocessing/integer_geometry.h"
#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"

namespace kvr::engine {
namespace {

// True only when counts, every field of each minutia in order, and clarity all match.
bool SameMinutiae(const FeatureRecord& a, const FeatureRecord& b) {
  if (a.minutiaCount != b.minutiaCount) return false;
  for (int i = 0; i < a.minutiaCount; ++i) {
    const Minutia& x = a.minutiae[i];
    const Minutia& y = b.minutiae[i];
    if (x.x != y.x || x.y != y.y || x.kind != y.kind || x.direction != y.direction || x.deviation != y.deviation ||
        x.density != y.density)
      return false;
  }
  return a.clarity == b.clarity;
}

TEST(ExtractFeatures, AllWhiteImageGivesAnEmptyRecordAndAWhiteImage) {
  EngineContext settings;
  settings.storeOrientationField = 1;
  auto record = std::make_unique<FeatureRecord>();
  ExtractionResult result = ExtractFeatures(GreyImage(280, 320, 255), settings, *record);
  EXPECT_EQ(result.quality, 0);
  EXPECT_EQ(record->clarity, 0);
  EXPECT_EQ(record->minutiaCount, 0);
  EXPECT_EQ(record->singularPointCount, 0);
  // The field covers whole 16-pixel blocks: 280 / 16 rounds down to 17 and 320 / 16 is 20.
  EXPECT_EQ(record->field.width, 17);
  EXPECT_EQ(record->field.height, 20);
  for (int row = 0; row < 20; ++row)
    for (int column = 0; column < 17; ++column) ASSERT_EQ(record->field.at(column, row), kNoValue);
  // The default write-back gives a full-size image, which for an all-white input is all white.
  ASSERT_EQ(result.outputImage.pixels.size(), 280u * 320u);
  for (uint8_t pixel : result.outputImage.pixels) ASSERT_EQ(pixel, 255);
}

TEST(ExtractFeatures, CropIsAnIdentityWhenTheFingerFillsTheImage) {
  GreyImage image = testing::RidgesWithBreaks(192, 176);
  EngineContext plain, cropping;
  plain.storeOrientationField = cropping.storeOrientationField = 1;
  cropping.cropToFinger = 1;
  auto a = std::make_unique<FeatureRecord>();
  auto b = std::make_unique<FeatureRecord>();
  ExtractionResult first = ExtractFeatures(image, plain, *a);
  ExtractionResult second = ExtractFeatures(image, cropping, *b);
  EXPECT_GT(a->minutiaCount, 0);
  // A finger filling the whole image makes the crop region the whole image, so both runs must
  // agree on minutiae, quality, output image and field.
  EXPECT_TRUE(SameMinutiae(*a, *b));
  EXPECT_EQ(first.quality, second.quality);
  EXPECT_EQ(first.outputImage.pixels, second.outputImage.pixels);
  // Comparing the raw cell bytes covers every cell of the field, including those outside its width
  // and height.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->field.cells), sizeof a->field.cells),
            std::string(reinterpret_cast<const char*>(b->field.cells), sizeof b->field.cells));
}

TEST(ExtractFeatures, CroppedFingerLandsBackAtItsPlace) {
  // The finger sits at (64, 32) in a white image; cropped or not, its
  // minutiae and field cells are at the same places of the full image.
  GreyImage finger = testing::RidgesWithBreaks(160, 160);
  // A 320 × 240 white frame with the 160 × 160 finger copied in at (64, 32).
  GreyImage image(320, 240, 255);
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) image.at(64 + x, 32 + y) = finger.at(x, y);
  EngineContext cropping;
  cropping.cropToFinger = 1;
  cropping.storeOrientationField = 1;
  auto record = std::make_unique<FeatureRecord>();
  auto alone = std::make_unique<FeatureRecord>();
  ExtractionResult result = ExtractFeatures(image, cropping, *record);
  EngineContext plain;
  plain.storeOrientationField = 1;
  ExtractFeatures(finger, plain, *alone);
  ASSERT_EQ(record->minutiaCount, alone->minutiaCount);
  for (int i = 0; i < record->minutiaCount; ++i) {
    EXPECT_EQ(record->minutiae[i].x, alone->minutiae[i].x + 64);
    EXPECT_EQ(record->minutiae[i].y, alone->minutiae[i].y + 32);
  }
  // With cropping, the field spans the full image: 320 / 16 = 20 and 240 / 16 = 15 blocks.
  EXPECT_EQ(record->field.width, 20);
  EXPECT_EQ(record->field.height, 15);
  // Block (0, 0) lies in the white margin outside the crop, so it stays empty.
  EXPECT_EQ(record->field.at(0, 0), kNoValue);
  // The offset (64, 32) is 4 and 2 blocks, so block (5, 5) of the lone finger sits at (9, 7).
  EXPECT_EQ(record->field.at(4 + 5, 2 + 5), alone->field.at(5, 5));
  // Columns left of the finger come from the placement fill and stay white.
  for (int x = 0; x < 64; ++x) ASSERT_EQ(result.outputImage.at(x, 100), 255);
}

TEST(ExtractFeatures, OutputImageModes) {
  GreyImage image = testing::RidgesWithBreaks(128, 128);
  for (int mode = 0; mode <= 3; ++mode) {
    EngineContext settings;
    settings.writeBackImage = mode;
    auto record = std::make_unique<FeatureRecord>();
    ExtractionStages stages;
    ExtractionResult result = ExtractFeatures(image, settings, *record, &stages);
    if (mode == 0) {
      EXPECT_TRUE(result.outputImage.pixels.empty());
      continue;
    }
    ASSERT_EQ(result.outputImage.pixels.size(), image.pixels.size()) << mode;
    // Mode 1 writes back the binary stage, mode 2 the skeleton and mode 3 the normalised image.
    const GreyImage& source = mode == 1 ? stages.binary : mode == 2 ? stages.skeleton : stages.normalised;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      bool background = stages.directions.pixels[i] & kBackgroundBit;
      // Modes 1 and 2 are masked, so background pixels read 255; mode 3 is passed through
      // unmasked.
      uint8_t expected = mode != 3 && background ? 255 : source.pixels[i];
      ASSERT_EQ(result.outputImage.pixels[i], expected) << "mode " << mode << " pixel " << i;
    }
  }
}

// Every side from the smallest to the largest allowed image runs without
// touching memory outside the image (checked under AddressSanitizer).
TEST(ExtractFeatures, ExtremeImageShapes) {
  // Sides from 16 to 2048, plus odd sizes that are not multiples of the block side.
  const int shapes[][2] = {{16, 16}, {16, 2048}, {2048, 16}, {17, 45}, {45, 17}};
  for (const auto& shape : shapes) {
    GreyImage image(shape[0], shape[1]);
    // A fixed-seed linear congruential generator gives the same noise on every run; the top 8 bits
    // are used because its low bits cycle quickly.
    uint32_t state = 12345;
    for (uint8_t& pixel : image.pixels) {
      state = state * 1103515245u + 12345u;
      pixel = static_cast<uint8_t>(state >> 24);
    }
    for (int crop = 0; crop <= 1; ++crop) {
      EngineContext settings;
      settings.cropToFinger = crop;
      settings.storeOrientationField = 1;
      settings.storeSingularPoints = 1;
      auto record = std::make_unique<FeatureRecord>();
      ExtractionResult result = ExtractFeatures(image, settings, *record);
      EXPECT_EQ(result.outputImage.width, shape[0]);
      EXPECT_LE(record->field.width, kMaxFieldSide);
    }
  }
}

// The public image sets: extraction finds a plausible number of minutiae in
// one image of each set. Skipped where the data is not available.
TEST(ExtractFeatures, PublicFingerprintImages) {
  const char* sets[] = {"FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B"};
  int found = 0;
  for (const char* set : sets) {
    std::string path = std::string(KVR_SOURCE_DIR) + "/../shared/data/fingerprints/" + set + "/101_1.pgm";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) continue;
    int width = 0, height = 0, maximum = 0;
    ASSERT_EQ(std::fscanf(file, "P5 %d %d %d", &width, &height, &maximum), 3) << path;
    // Consumes the single whitespace byte that ends a binary PGM header before the pixel data.
    std::fgetc(file);
    GreyImage image(width, height);
    size_t read = std::fread(image.pixels.data(), 1, image.pixels.size(), file);
    std::fclose(file);
    ASSERT_EQ(read, image.pixels.size()) << path;
    ++found;
    EngineContext settings;
    auto record = std::make_unique<FeatureRecord>();
    ExtractionResult result = ExtractFeatures(image, settings, *record);
    EXPECT_GT(result.quality, 0) << set;
    EXPECT_GE(record->minutiaCount, 10) << set;
    EXPECT_LE(record->minutiaCount, 150) << set;
  }
  // The test is skipped only when none of the sets is present; any set that is found is checked.
  if (found == 0) GTEST_SKIP() << "public fingerprint images not found";
}

}  // namespace
}  // namespace kvr::engine
