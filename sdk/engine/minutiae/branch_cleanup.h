// Repairs the skeleton around forks: opens small loops, collapses small
// triangles into one fork, and removes short bridges and links between
// neighbouring ridges that thinning leaves where ridges almost touch.
#pragma once

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// Fork shape class from the three branch directions: 1 a wide symmetric fork,
// 2 a fork with one branch roughly opposite the other two, 0 neither.
int ForkShapeClass(int direction0, int direction1, int direction2, const EngineContext& settings);

void CleanUpBranches(GreyImage& skeleton, const GreyImage& directions, const EngineContext& settings);

}  // namespace kvr::engine
