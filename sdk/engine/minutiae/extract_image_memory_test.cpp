// Every allocation of an extraction is made to fail in turn: each failure must
// end in the out-of-memory result with the caller's image untouched, and
// (under LeakSanitizer) nothing leaked.
#include "sdk/engine/minutiae/extract_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "sdk/engine/preprocessing/synthetic_ridges_for_test.h"
#include "sdk/engine/template/engine_results.h"

namespace {

long allocationsUntilFailure = -1;  // -1: never fail
bool refusedAnAllocation = false;

}  // namespace

// GCC cannot see that these two pair with each other.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (allocationsUntilFailure == 0) {
    refusedAnAllocation = true;
    throw std::bad_alloc();
  }
  if (allocationsUntilFailure > 0) --allocationsUntilFailure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Every other form goes through the one above, so that no memory from another
// allocator is ever handed to free().
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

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
    allocationsUntilFailure = failAt;
    refusedAnAllocation = false;
    int result = ExtractImage(settings, 64, 64, image.data(), *record, &quality);
    bool failed = refusedAnAllocation;
    allocationsUntilFailure = -1;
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
