// Thins binary ridges to one-pixel-wide lines by deleting boundary pixels in
// two alternating sub-passes whose deletable neighbourhoods are each other's
// 180-degree turn.
#pragma once

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// Works in place on the image border-free interior; stops after an iteration
// without deletions or after maxIterations.
void ThinRidges(GreyImage& skeleton, int maxIterations);

}  // namespace kvr::engine
