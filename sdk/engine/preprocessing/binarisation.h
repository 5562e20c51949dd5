// From smoothed grey ridges to the binary ridge image (0 ridge, 255 valley):
// thresholds against local means whose window shrinks where ridges are dense,
// the edge-density map that chooses it, the majority clean-up and the clarity
// byte.
#pragma once

#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/preprocessing/grey_image.h"

namespace kvr::engine {

// The local means the density binarisation chooses from, by radius.
struct BinarisationMeans {
  GreyImage small, medium, large;
};
BinarisationMeans ComputeBinarisationMeans(const GreyImage& image, const EngineContext& settings);

// 255 where the pixel reaches the average of its small and large window means.
GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, int smallRadius, int largeRadius);
// The same with the means already taken (a pipeline that binarises the same
// image by density next takes them once).
GreyImage ThresholdAgainstTwoMeans(const GreyImage& image, const GreyImage& small, const GreyImage& large);

// Share of foreground pixels on a ridge/valley edge of `binary`, per window,
// corrected for the ridge direction and then smoothed.
GreyImage ComputeDensityMap(const GreyImage& binary, const GreyImage& directions, const EngineContext& settings);

// 255 where the pixel reaches its local mean, the radius chosen per pixel from
// the density map.
GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const EngineContext& settings);
GreyImage BinariseByDensity(const GreyImage& image, const GreyImage& density, const BinarisationMeans& means,
                            const EngineContext& settings);
// The same in the grey image's own buffer, which the result takes over.
GreyImage BinariseByDensity(GreyImage&& image, const GreyImage& density, const EngineContext& settings);
GreyImage BinariseByDensity(GreyImage&& image, const GreyImage& density, const BinarisationMeans& means,
                            const EngineContext& settings);

// MajorityFilter(BinariseByDensity(image, density, settings)), in the grey
// image's own buffer, without a whole binary image between the two.
GreyImage FilteredBinaryByDensity(GreyImage&& image, const GreyImage& density, const EngineContext& settings);

// 255 where the pixel reaches its mean over one fixed radius.
GreyImage BinariseByMean(const GreyImage& image, int radius);

// Five of nine decide; the outermost rows and columns become valley.
GreyImage MajorityFilter(const GreyImage& binary);

// Share of the foreground (image border excluded) whose 3 x 3 neighbourhood
// holds both ridge and valley, times 255.
uint8_t ComputeClarity(const GreyImage& binary, const GreyImage& directions);

}  // namespace kvr::engine
