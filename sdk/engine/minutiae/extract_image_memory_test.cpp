// Every allocation of an extraction is made to fail in turn: each failure must
// end in the out-of-memory result with the caller's image untouched, and
// (under LeakSanitizer) nothing leaked.
#include "sdk/engine/minutiae/extract_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"
#include "sdk/engine/template/engine_results.h"
#include "testing/allocation_failure/refused_allocation.h"

namespace kvr::engine {
namespace {

TEST(ExtractImage, EveryAllocationFailureEndsInOutOfMemory) {
  GreyImage ridges = testing::StraightRidges(64, 64, 20);
  EngineContext settings;
  settings.cropToFinger = 1;
  settings.storeOrientationField = 1;
  auto record = std::make_unique<FeatureRecord>();
  // Warm the lazily built tables so the loop below sees only the extraction.
  std::vector<uint8_t> image = ridges.pixels;
  int quality = -1;
  ASSERT_EQ(ExtractImage(settings, 64, 64, image.data(), *record, &quality), kEngineOk);

  long failures = 0;
  for (long failAt = 0;; ++failAt) {
    image = ridges.pixels;
    kvr::testing::RefuseAllocationAfter(failAt);
    int result = ExtractImage(settings, 64, 64, image.data(), *record, &quality);
    bool failed = kvr::testing::StopRefusingAllocations();
    if (!failed) {
      ASSERT_EQ(result, kEngineOk);
      break;
    }
    ASSERT_EQ(result, kEngineOutOfMemory) << "allocation " << failAt;
    ASSERT_EQ(image, ridges.pixels) << "allocation " << failAt;
    ++failures;
  }
  EXPECT_GT(failures, 20);
}

TEST(ExtractImage, WritesTheSelectedImageBackIntoTheCallersBuffer) {
  GreyImage white(40, 40, 255);
  for (int mode : {0, 1}) {
    EngineContext settings;
    settings.writeBackImage = mode;
    std::vector<uint8_t> image(40 * 40, 255);
    image[0] = 17;  // a lone dark pixel: background, so mode 1 whitens it
    auto record = std::make_unique<FeatureRecord>();
    int quality = -1;
    ASSERT_EQ(ExtractImage(settings, 40, 40, image.data(), *record, &quality), kEngineOk);
    EXPECT_EQ(quality, 0);
    EXPECT_EQ(image[0], mode == 0 ? 17 : 255);
  }
}

}  // namespace
}  // namespace kvr::engine
