// Directional means of whole rows, eight neighbouring pixels at a time, each
// pixel along its own direction. Gives exactly DirectionalMean for every pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// The bars of every direction as distances in the pixel buffer of one image
// width; build once per image and smooth any number of rows with it.
class DirectionalSmoother {
 public:
  explicit DirectionalSmoother(int width);

  // Row y of `target` (same size as `source`, a different image): where
  // active[x] is non-zero the directional mean of `source` at (x, y) along
  // directions[x] & kDirectionBits, elsewhere source's own pixel. `directions`
  // and `active` point at the row's first pixel.
  void SmoothRow(const GreyImage& source, int y, const uint8_t* directions, const uint8_t* active,
                 GreyImage& target) const;

 private:
  void SmoothChunk(const GreyImage& source, int x, int y, const uint8_t* directions, const uint8_t* active,
                   GreyImage& target) const;

  int width_;
  std::vector<std::ptrdiff_t> offsets_;  // per window of directions, its bar positions in the buffer
};

// Every pixel replaced by its directional mean along the direction bits of
// `directions` (bit 7 ignored).
GreyImage SmoothAlongDirections(const GreyImage& image, const GreyImage& directions);

}  // namespace kvr::engine
