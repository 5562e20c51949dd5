// The grey image to binary ridges recipe: enhancement, orientation fields,
// singular points, segmentation, smoothing along the ridges and binarisation.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/block_orientation.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

struct PreprocessResult {
  GreyImage binary;      // ridge image after the majority filter
  GreyImage directions;  // per-pixel direction, bit 7 = background
  GreyImage density;     // edge-density map; empty without adaptive binarisation
  GreyImage normalised;  // contrast-normalised grey image
  BlockField field;
  std::vector<SingularPoint> singularPoints;  // at most 63
  int quality = 0;
  uint8_t clarity = 0;
};

// Runs every stage on the working image (already cropped when cropping is on).
// Throws std::bad_alloc when memory runs out.
PreprocessResult Preprocess(const GreyImage& image, const EngineContext& settings);

}  // namespace kvr::engine
