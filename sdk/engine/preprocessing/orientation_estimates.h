// Local ridge direction from the gradient tensor (direction and coherence),
// on window sums so callers can take it per block or per pixel over any
// window. The four-direction energy estimate is in four_direction_estimates.h.
#pragma once

#include <cstdint>

#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

struct TensorSums {
  int64_t xx = 0;
  int64_t yy = 0;
  int64_t xy = 0;
};

// Products gx^2, gy^2 and gx gy of the 3 x 3 gradient for one image row, as
// three channels of `width` values each; the image's outermost rows and
// columns contribute nothing.
constexpr int kGradientChannels = 3;
void GradientProductsOfRow(const GreyImage& image, int y, int64_t* channels);
// The same in 32 bits, which every product fits (|gx|, |gy| <= 1530).
void GradientProductsOfRow(const GreyImage& image, int y, int32_t* channels);

// Ridge direction 0..119 from tensor sums, each first rounded by the
// normaliser; kNoDirection when the window holds no gradient at all.
int RidgeDirectionFromTensor(const TensorSums& sums, int64_t normaliser);

// Coherence 0..255 (255 x the usual |(Gxx - Gyy, 2 Gxy)| / (Gxx + Gyy)); the
// block and pixel fields scale their sums differently before the common rule.
int BlockCoherence(const TensorSums& sums, int minimumStrength);
int PixelCoherence(const TensorSums& sums, int64_t normaliser, int minimumStrength);

// Direction and coherence (PixelCoherence) of a row of window sums, as
// RidgeDirectionFromTensor and PixelCoherence give them pixel by pixel; a null
// coherence row leaves the coherence out.
void DirectionsFromTensorRow(const int64_t* xx, const int64_t* yy, const int64_t* xy, int width, int64_t normaliser,
                             int minimumStrength, uint8_t* direction, uint8_t* coherence);
// The same for 32-bit sums, which must leave room for half the normaliser:
// |sum| + normaliser / 2 < 2^31.
void DirectionsFromTensorRow(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width, int64_t normaliser,
                             int minimumStrength, uint8_t* direction, uint8_t* coherence);
// The same for sums that are window sums of GradientProductsOfRow's products
// (clipped windows included), as the callers that take them know: each
// rounded mean then lies within the products' range, which the general form
// checks for every group of pixels.
void DirectionsFromGradientWindowSums(const int32_t* xx, const int32_t* yy, const int32_t* xy, int width,
                                      int64_t normaliser, int minimumStrength, uint8_t* direction,
                                      uint8_t* coherence);

}  // namespace kvr::engine
