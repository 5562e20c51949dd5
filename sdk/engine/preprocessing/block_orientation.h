// The block orientation field: one direction per 16 x 16-pixel block, kept
// only where enough neighbouring blocks agree that there is a clear ridge flow.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"
#include "sdk/engine/template/angle_units.h"

namespace kvr::engine {

constexpr uint8_t kBlockWithoutDirection = 255;

struct BlockField {
  int width = 0;                   // image width / 16
  int height = 0;                  // image height / 16
  std::vector<uint8_t> direction;  // 0..119, 127 or kBlockWithoutDirection
  std::vector<uint8_t> quality;    // coherence (gradient method) or unreliability (four-direction method)

  uint8_t at(int column, int row) const { return direction[static_cast<size_t>(row) * width + column]; }
};

// Gradient tensor summed over each block and its 3 x 3 block neighbourhood.
BlockField ComputeBlockFieldFromGradients(const GreyImage& image, const EngineContext& settings);

// Four-direction energies per block, read a quarter turn round so that the
// block direction lies across the ridges.
BlockField ComputeBlockFieldFromFourDirections(const GreyImage& image, const EngineContext& settings);

}  // namespace kvr::engine
