// Local ridge direction estimates: the gradient tensor (direction and
// coherence) and the four-direction energy estimate (direction and
// unreliability). Both work on window sums so callers can take them per block
// or per pixel over any window.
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

// Absolute grey differences of each interior pixel of one row to its two
// neighbours along one axis, as four channels: horizontal, falling diagonal
// (upper-left/lower-right), vertical and rising diagonal (lower-left/upper-
// right). Border pixels hold 0.
constexpr int kEnergyChannels = 4;
// The 32-bit form serves window sums that fit 32 bits (they vectorise wider).
void DirectionalEnergiesOfRow(const GreyImage& image, int y, int64_t* channels);
void DirectionalEnergiesOfRow(const GreyImage& image, int y, int32_t* channels);

struct FourDirectionEstimate {
  int direction = kNoDirection;  // 0..119 or kNoDirection
  int unreliability = 255;       // 0 for a clean orientation
  int64_t strongest = 0;         // the largest of the four energies
};

// Energies along 0, 30, 60 and 90 (the diagonal ones already weighted by
// 71 / 100); the direction of least variation is interpolated between the two
// weakest neighbouring axes.
FourDirectionEstimate EstimateFromFourDirections(int64_t a, int64_t b, int64_t c, int64_t d);

// The estimate of each pixel of a row of window sums (the four energy channels
// of `width` values each), unreliability forced to 255 where the strongest
// energy does not exceed strengthFloor.
void EstimatesFromEnergyRow(const int64_t* sums, int width, int64_t strengthFloor, uint8_t* direction,
                            uint8_t* unreliability);
void EstimatesFromEnergyRow(const int32_t* sums, int width, int64_t strengthFloor, uint8_t* direction,
                            uint8_t* unreliability);

}  // namespace kvr::engine
