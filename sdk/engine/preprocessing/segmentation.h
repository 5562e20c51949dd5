// Foreground mask and the image quality value: a pixel belongs to the finger
// when most of its neighbourhood has a reliable ridge direction, or when it
// lies near a singular point (where directions legitimately disagree).
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// True when (x, y) lies within the protection radius of any singular point.
bool NearSingularPoint(const std::vector<SingularPoint>& points, int x, int y, int radius);

// Sets bit 7 of `directions` on background pixels and returns the quality
// value. `strength` is the per-pixel coherence, or the unreliability with the
// second orientation method.
int SegmentForeground(const std::vector<uint8_t>& strength, const std::vector<SingularPoint>& singularPoints,
                      const EngineContext& settings, GreyImage& directions);

}  // namespace kvr::engine
