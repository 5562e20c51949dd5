// Cropping to the dark finger area, so a finger that covers only part of a
// large image costs only its own area; results are placed back afterwards.
#pragma once

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

struct CropRegion {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool CoversWhole(const GreyImage& image) const {
    return x == 0 && y == 0 && width == image.width && height == image.height;
  }
};

// Columns and rows whose mean darkness reaches the crop threshold, aligned to
// 16-pixel blocks and at least the minimum image side.
CropRegion FindFingerRegion(const GreyImage& image, const EngineContext& settings);

GreyImage CopyRegion(const GreyImage& image, const CropRegion& region);

// A full-size image filled with `fill` holding `part` at the region's origin.
GreyImage PlaceRegion(const GreyImage& part, const CropRegion& region, int fullWidth, int fullHeight, uint8_t fill);

}  // namespace kvr::engine
