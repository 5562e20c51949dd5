// Binary ridges to the final minutia list: thinning, skeleton repair,
// detection and the false-minutia filters.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/preprocess.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// `skeleton` holds the binary ridges on entry (moved in by a caller that
// needs them no more) and the repaired skeleton on return.
std::vector<Minutia> ExtractMinutiae(const PreprocessResult& preprocessed, const EngineContext& settings,
                                     GreyImage& skeleton);

}  // namespace kvr::engine
