// The engine entry point's share of an extraction: the caller's image in, the
// feature record and quality value out, and the selected processed image
// written back into the caller's buffer.
#pragma once

#include <cstdint>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// `image` holds width x height bytes, row by row; the sides have been checked
// by the caller. Returns 0, or kEngineOutOfMemory (-2) with nothing allocated
// left behind and the caller's image untouched.
int ExtractImage(const EngineContext& settings, int width, int height, uint8_t* image, FeatureRecord& record,
                 int* quality);

}  // namespace kvr::engine
