#include "sdk/engine/minutiae/extract_image.h"

#include <algorithm>
#include <new>

#include "sdk/engine/minutiae/feature_extraction.h"
#include "sdk/engine/template/engine_results.h"

namespace kvr::engine {

int ExtractImage(const EngineContext& settings, int width, int height, uint8_t* image, FeatureRecord& record,
                 int* quality) {
  try {
    GreyImage working(width, height);
    std::copy_n(image, working.pixels.size(), working.pixels.begin());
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
