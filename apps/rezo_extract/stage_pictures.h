// Pictures of the extraction stages for people to look at: the normalised
// image, the orientation field as line segments with singular points, the
// foreground mask, the binary ridges, and the skeleton and the input with the
// minutiae marked.
#pragma once

#include <string>

#include "apps/rezo_extract/image_files.h"
#include "sdk/engine/minutiae/feature_extraction.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::apps {

RgbImage DrawOrientationField(const engine::ExtractionStages& stages);
RgbImage DrawMask(const engine::GreyImage& input, const engine::ExtractionStages& stages);
// Endings red, bifurcations blue, each with a tick along its direction.
RgbImage DrawMinutiae(const engine::GreyImage& base, const engine::GreyImage& directions,
                      const engine::FeatureRecord& record);

// Writes <prefix>normalised.png, orientation.png, mask.png, binary.png,
// skeleton.png and minutiae.png; returns false when a file cannot be written.
bool WriteStagePictures(const std::string& prefix, const engine::GreyImage& input,
                        const engine::ExtractionStages& stages, const engine::FeatureRecord& record);

}  // namespace kvr::apps
