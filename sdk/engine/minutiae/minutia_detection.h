// Ridge endings and bifurcations on the skeleton, each with the direction of
// its ridge, the local orientation deviation and the ridge density.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

// Minutiae in scan order, at most 1023; a minutia whose ridge could not be
// traced far enough has direction kNoValue. `density` may be empty.
std::vector<Minutia> DetectMinutiae(GreyImage& skeleton, const GreyImage& directions, const GreyImage& density,
                                    const EngineContext& settings);

// Direction of a bifurcation from its three branch directions: the mean of the
// closest pair, or kNoValue when the fork has no clear shape.
int BifurcationDirection(const int branchDirections[3]);

}  // namespace kvr::engine
