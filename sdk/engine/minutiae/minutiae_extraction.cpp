/*
 * Turns the binary ridges into the final minutia list in one fixed order. Thinning, gap bridging
 * and branch cleanup change the skeleton in place. Detection then reads the repaired skeleton, and
 * three filters mark false minutiae before a single compaction removes them.
 */
#include "sdk/engine/minutiae/minutiae_extraction.h"

#include "sdk/engine/minutiae/branch_cleanup.h"
#include "sdk/engine/minutiae/gap_bridging.h"
#include "sdk/engine/minutiae/minutia_detection.h"
#include "sdk/engine/minutiae/minutia_filters.h"
#include "sdk/engine/minutiae/thinning.h"

namespace kvr::engine {

std::vector<Minutia> ExtractMinutiae(const PreprocessResult& preprocessed, const EngineContext& settings,
                                     GreyImage& skeleton) {
  ThinRidges(skeleton, settings.thinningIterations);
  BridgeRidgeGaps(skeleton, preprocessed.directions, settings);
  CleanUpBranches(skeleton, preprocessed.directions, settings);
  std::vector<Minutia> minutiae = DetectMinutiae(skeleton, preprocessed.directions, preprocessed.density, settings);
  RemoveCrowdedMinutiae(minutiae, settings);
  RemoveFacingPairs(minutiae, settings);
  RemoveBorderMinutiae(minutiae, preprocessed.directions, settings);
  // One compaction after all three filters means marked minutiae still count as neighbours while
  // crowding is judged, and the later two filters skip them.
  CompactMinutiae(minutiae);
  return minutiae;
}

}  // namespace kvr::engine
