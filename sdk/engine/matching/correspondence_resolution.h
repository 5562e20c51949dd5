// Making the surviving pair correspondences one-to-one, so that one pair of a
// print cannot vote several times for the score.
#pragma once

#include <vector>

#include "sdk/engine/matching/match_workspace.h"

namespace kvr::engine {

// Method 0 keeps everything; 1 keeps the best of each run sharing a reference
// pair; 2 resolves groups linked through shared reference or candidate pairs.
// The input must hold the correspondences of one reference pair consecutively.
std::vector<PairCorrespondence> ResolveOneToOne(const std::vector<PairCorrespondence>& correspondences, int method,
                                                int candidatePairCount);

}  // namespace kvr::engine
