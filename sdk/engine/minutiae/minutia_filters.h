// Removal of false minutiae: crowds (noise and scars), facing pairs (a broken
// ridge or a short bridge) and minutiae at the edge of the finger area.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// Each filter marks what it removes with direction kNoValue.
void RemoveCrowdedMinutiae(std::vector<Minutia>& minutiae, const EngineContext& settings);
void RemoveFacingPairs(std::vector<Minutia>& minutiae, const EngineContext& settings);
void RemoveBorderMinutiae(std::vector<Minutia>& minutiae, const GreyImage& directions, const EngineContext& settings);

// Drops removed minutiae, keeping the order of the others.
void CompactMinutiae(std::vector<Minutia>& minutiae);

}  // namespace kvr::engine
