// The engine's units of angle and area, shared by every stage, the record and
// the matcher: ridge directions are undirected and count half a circle,
// minutia and pair directions count the whole circle, both in 1.5-degree
// steps; the orientation field has one cell per 16 x 16-pixel block.
#pragma once

namespace kvr::engine {

constexpr int kHalfCircleSteps = 120;  // ridge directions 0..119
constexpr int kFullCircleSteps = 240;  // minutia directions 0..239
constexpr double kDegreesPerStep = 1.5;
constexpr int kBlockSide = 16;  // pixels on a side of an orientation-field block

}  // namespace kvr::engine
