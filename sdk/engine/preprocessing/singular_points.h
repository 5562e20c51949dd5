// Cores and deltas: block-level candidates from the Poincare index of the
// block field, refined to a pixel position and a direction on the pixel field.
#pragma once

#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/block_orientation.h"
#include "sdk/engine/template/feature_record.h"

namespace kvr::engine {

struct SingularCandidate {
  int blockX = 0;
  int blockY = 0;
  int kind = 0;  // 1 loop, 2 whorl, 3 delta, 0 other index
};

// Poincare index of a closed ring of half-circle directions (0..119), walked
// in the given order; 0 when a step is ambiguous.
int PoincareIndex(const int* ringDirections, int count);

// Blocks at least two blocks inside the field whose inner and outer rings
// agree on a non-zero index, in scan order.
std::vector<SingularCandidate> FindSingularCandidates(const BlockField& field);

// Groups touching candidates, drops groups of mixed kinds and places each kept
// group at the pixel where the directions around it disagree most. `directions`
// holds the per-pixel directions in its low 7 bits.
std::vector<SingularPoint> RefineSingularPoints(const std::vector<SingularCandidate>& candidates,
                                                const GreyImage& directions, const EngineContext& settings);

}  // namespace kvr::engine
