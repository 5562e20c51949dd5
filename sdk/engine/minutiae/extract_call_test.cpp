// The extraction entry point end to end: quality results, the written
// template and the image handed back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/engine/api/engine_calls.h"
#include "sdk/engine/api/engine_state.h"
#include "sdk/engine/minutiae/feature_extraction.h"
#include "sdk/engine/minutiae/synthetic_finger_for_test.h"
#include "sdk/engine/template/engine_results.h"
#include "sdk/engine/template/template_codec.h"

namespace kvr::engine {
namespace {

class ExtractCallTest : public ::testing::Test {
 protected:
  // Resetting global state and initialising again gives each test default parameters, so values
  // set through SetParameterCall in one test never reach the next.
  void SetUp() override {
    ResetEngineState();
    ASSERT_EQ(InitializeCall(), 0);
  }
  void TearDown() override { ResetEngineState(); }
};

TEST_F(ExtractCallTest, WhiteImageFailsTheQualityTestButStillWritesItsTemplate) {
  // The template buffer starts as 0xEE so that matching bytes prove they were written by the call
  // and not left over.
  std::vector<uint8_t> image(280 * 320, 255), templ(kMaxTemplateSize, 0xEE);
  unsigned long length = 0;
  EXPECT_EQ(ExtractCall(280, 320, image.data(), templ.data(), &length), kEngineQualityTooLow);
  // With no minutiae the template is only its 7-byte head, since each minutia adds 6 bytes.
  ASSERT_EQ(length, 7u);
  EXPECT_EQ(std::vector<uint8_t>(templ.begin(), templ.begin() + 7),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x08, 0x80, 0x00, 0x00}));
  // The default write-back image of an all-white input is all white again, so the buffer compares
  // equal to the input.
  EXPECT_EQ(image, std::vector<uint8_t>(280 * 320, 255));

  ASSERT_EQ(SetParameterCall(10001, 1), kEngineOk);  // the quality value instead
  // The white image's quality is 0, so with parameter 10001 set the call returns 0 rather than the
  // too-low code.
  EXPECT_EQ(ExtractCall(280, 320, image.data(), templ.data(), &length), 0);
}

TEST_F(ExtractCallTest, FingerPassesAndItsTemplateHoldsTheExtractedMinutiae) {
  GreyImage finger = testing::RidgesWithBreaks(280, 320);
  auto expected = std::make_unique<FeatureRecord>();
  EngineContext defaults;
  InitialiseEngineContext(defaults);
  // The direct call with a default context gives the record and output image that the entry point
  // must reproduce.
  ExtractionResult direct = ExtractFeatures(finger, defaults, *expected);
  ASSERT_GT(expected->minutiaCount, 0);
  ASSERT_GE(direct.quality, 100);

  std::vector<uint8_t> image = finger.pixels, templ(kMaxTemplateSize);
  unsigned long length = 0;
  ASSERT_EQ(ExtractCall(280, 320, image.data(), templ.data(), &length), kEngineOk);
  EXPECT_EQ(length, 7u + 6u * expected->minutiaCount);  // deviation and density bytes for each
  EXPECT_EQ(image, direct.outputImage.pixels);          // the ridge image comes back by default

  auto read = std::make_unique<FeatureRecord>();
  // ReadTemplate returns the bytes it consumed; equality with length shows the whole template was
  // parsed.
  ASSERT_EQ(ReadTemplate(templ.data(), length, *read), static_cast<int>(length));
  ASSERT_EQ(read->minutiaCount, expected->minutiaCount);
  for (int i = 0; i < read->minutiaCount; ++i) {
    EXPECT_EQ(read->minutiae[i].x, expected->minutiae[i].x);
    EXPECT_EQ(read->minutiae[i].y, expected->minutiae[i].y);
    EXPECT_EQ(read->minutiae[i].direction, expected->minutiae[i].direction);
  }

  ASSERT_EQ(SetParameterCall(10002, 3), kEngineOk);  // the normalised grey image
  image = finger.pixels;
  ASSERT_EQ(ExtractCall(280, 320, image.data(), templ.data(), &length), kEngineOk);
  // Mode 3 returns the normalised grey image, which differs from both the raw input and the
  // default ridge image.
  EXPECT_NE(image, finger.pixels);
  EXPECT_NE(image, direct.outputImage.pixels);
}

}  // namespace
}  // namespace kvr::engine
