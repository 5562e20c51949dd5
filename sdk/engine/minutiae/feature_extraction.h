// One finger image to its feature record: optional crop to the finger, the
// preprocessing recipe, minutia extraction, and the image handed back to the
// caller.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/block_orientation.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// Intermediate images for people looking at what extraction did; all in the
// coordinates of the full input image.
struct ExtractionStages {
  GreyImage normalised;
  GreyImage directions;  // bit 7 background
  GreyImage binary;
  GreyImage skeleton;
  BlockField field;                           // block size 16, offset by the crop
  int fieldOffsetX = 0, fieldOffsetY = 0;     // in blocks
  std::vector<SingularPoint> singularPoints;  // always, whatever the record keeps
};

struct ExtractionResult {
  int quality = 0;        // 0..255
  GreyImage outputImage;  // as selected by the write-back parameter; empty for 0
};

// Fills `record` completely. Throws std::bad_alloc when memory runs out.
ExtractionResult ExtractFeatures(const GreyImage& image, const EngineContext& settings, FeatureRecord& record,
                                 ExtractionStages* stages = nullptr);

}  // namespace kvr::engine
