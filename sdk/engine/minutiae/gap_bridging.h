// Joins ridge endings that face each other across a short gap, which a
// scratch or a dry patch leaves in an otherwise continuous ridge.
#pragma once

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// `directions` marks background with bit 7; only foreground endings start a
// search.
void BridgeRidgeGaps(GreyImage& skeleton, const GreyImage& directions, const EngineContext& settings);

}  // namespace kvr::engine
