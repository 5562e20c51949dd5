// Repeated smoothing of the binarised ridges along their own direction, which
// closes small breaks and pores before the final binarisation. Unreliable
// regions can be given extra passes.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// Re-estimates the direction of `image` each iteration and smooths along it.
GreyImage SmoothAlongEstimatedDirections(const GreyImage& image, const EngineContext& settings);

// Number of directional smoothing passes of one foreground pixel away from
// singular points, from its coherence or unreliability.
int SmoothingPassCount(int strength, const EngineContext& settings);

// Writes fresh directions into `directions` (bit 7 kept) and pass counts into
// the low 3 bits of `passCarrier`, then smooths each pixel for its passes.
GreyImage SmoothWithPassCounts(const GreyImage& image, const std::vector<SingularPoint>& singularPoints,
                               const EngineContext& settings, GreyImage& directions, GreyImage& passCarrier);

}  // namespace kvr::engine
