/*
 * Copies the caller's width × height bytes into an owned image and runs ExtractFeatures on that
 * copy. If an output image comes back, it is copied over the caller's buffer, and then the quality
 * is stored. A std::bad_alloc from any step becomes kEngineOutOfMemory. The copy-back is the last
 * write to the buffer, so a failure before it leaves the caller's image as it was.
 */
#include "sdk/engine/minutiae/extract_image.h"

#include <algorithm>
#include <new>

#include "sdk/engine/minutiae/feature_extraction.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {

int ExtractImage(const EngineContext& settings, int width, int height, uint8_t* image, FeatureRecord& record,
                 int* quality) {
  try {
    // Built from the caller's bytes directly, without zeroing them first.
    GreyImage working;
    working.width = width;
    working.height = height;
    working.pixels.assign(image, image + static_cast<size_t>(width) * height);
    ExtractionResult result = ExtractFeatures(working, settings, record);
    if (!result.outputImage.pixels.empty())
      std::copy(result.outputImage.pixels.begin(), result.outputImage.pixels.end(), image);
    *quality = result.quality;
    return kEngineOk;
  } catch (const std::bad_alloc&) {
    return kEngineOutOfMemory;
  }
}

}  // namespace kvr::engine
