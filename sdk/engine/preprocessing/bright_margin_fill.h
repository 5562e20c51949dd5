// Replaces the saturated bright strip that some sensors leave beside the
// finger with finger-like grey values, so the contrast and orientation stages
// do not see a false edge there.
#pragma once

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

void FillBrightMargins(GreyImage& image, const EngineContext& settings);

}  // namespace kvr::engine
