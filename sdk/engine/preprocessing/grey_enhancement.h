// Grey-level clean-up before orientation: noise flattening and contrast
// normalisation against the local background.
#pragma once

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// Pulls each pixel towards its 3 x 3 mean in proportion to how little its
// neighbourhood varies compared with the image's average variation.
GreyImage FlattenNoise(const GreyImage& image);

// Stretches each pixel between background - d and background + d, d being the
// mean absolute deviation from the background over the contrast window.
GreyImage NormaliseContrast(const GreyImage& image, const GreyImage& background, int windowRadius);

}  // namespace kvr::engine
