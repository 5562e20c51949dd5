/*
 * Turns a grey image into a PreprocessResult through one fixed sequence: input smoothing and
 * contrast normalisation, a block orientation field with singular candidates, per-pixel
 * directions, refined singular points and segmentation, smoothing along the directions,
 * binarisation, optional ridge smoothing, then clarity. The settings choose between the gradient
 * and four-direction orientation estimates, and between density and mean binarisation. One scratch
 * image is reused by several stages and is cleared or reassigned after each use, so its buffer is
 * released before later stages allocate.
 */
#include "sdk/engine/preprocessing/preprocess.h"

#include <utility>

#include "sdk/engine/preprocessing/binarisation.h"
#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/bright_margin_fill.h"
#include "sdk/engine/preprocessing/directional_smoothing.h"
#include "sdk/engine/preprocessing/grey_enhancement.h"
#include "sdk/engine/preprocessing/pixel_orientation.h"
#include "sdk/engine/preprocessing/ridge_smoothing.h"
#include "sdk/engine/preprocessing/segmentation.h"
#include "sdk/engine/preprocessing/singular_points.h"

namespace kvr::engine {
namespace {

// The input after its optional clean-ups and the 3 x 3 mean; the input is
// copied only for the one clean-up that works in place.
GreyImage SmoothedInput(const GreyImage& image, const EngineContext& settings) {
  // The in-place margin fill needs a copy so the caller's image stays untouched; noise flattening
  // then runs on that copy.
  if (settings.brightMarginFill) {
    GreyImage filled = image;
    FillBrightMargins(filled, settings);
    if (settings.noiseFlattening) filled = FlattenNoise(filled);
    return Mean3x3(filled);
  }
  // No copy is needed here, because FlattenNoise and Mean3x3 return new images.
  if (settings.noiseFlattening) return Mean3x3(FlattenNoise(image));
  return Mean3x3(image);
}

}  // namespace

PreprocessResult Preprocess(const GreyImage& image, const EngineContext& settings) {
  PreprocessResult result;
  // Any nonzero value selects the four-direction estimate, which also gets one more 3 x 3 mean
  // before orientation.
  const bool secondMethod = settings.secondOrientationMethod != 0;
  GreyImage processed = SmoothedInput(image, settings);
  if (settings.extraInputMean) processed = Mean3x3(processed);

  GreyImage scratch = BoxMean(processed, settings.backgroundMeanRadius);
  scratch = NormaliseContrast(processed, scratch, settings.contrastWindowRadius);
  result.normalised = std::move(scratch);
  scratch = Mean3x3(result.normalised);
  if (settings.extraNormalisedMean) scratch = Mean3x3(scratch);
  if (secondMethod) scratch = Mean3x3(scratch);

  // The block field and the pixel orientation read the further-smoothed normalised image, not
  // `processed`.
  result.field = secondMethod ? ComputeBlockFieldFromFourDirections(scratch, settings)
                              : ComputeBlockFieldFromGradients(scratch, settings);
  std::vector<SingularCandidate> candidates = FindSingularCandidates(result.field);

  const int radius = settings.pixelOrientationRadius;
  // This is the pixel count of the square window: a radius of 4 gives 9 * 9 = 81, so the strength
  // floor is 162 times secondMethodPixelStrength.
  const int64_t window = static_cast<int64_t>(2 * radius + 1) * (2 * radius + 1);
  PixelOrientation orientation =
      secondMethod
          ? PixelOrientationFromFourDirections(scratch, radius, 2 * window * settings.secondMethodPixelStrength)
          : PixelOrientationFromGradients(scratch, radius, settings.minimumGradientStrength);
  // The direction image takes the input's size, and its pixels are moved out of the orientation.
  result.directions.width = image.width;
  result.directions.height = image.height;
  result.directions.pixels = std::move(orientation.direction);
  scratch = GreyImage();  // not needed again: keeps the peak of the later stages down

  // Refinement reads the per-pixel directions, so it must run after they are moved in.
  result.singularPoints = RefineSingularPoints(candidates, result.directions, settings);
  if (result.singularPoints.size() > static_cast<size_t>(kMaxSingularPointCount))
    result.singularPoints.resize(kMaxSingularPointCount);
  // The strength channel is still alive here, and it is released on the next line.
  result.quality = SegmentForeground(orientation.strength, result.singularPoints, settings, result.directions);
  orientation = PixelOrientation();

  // This smooths the mean-filtered input, not the contrast-normalised image.
  processed = SmoothAlongDirections(processed, result.directions);

  if (settings.adaptiveBinarisation) {
    // The edge threshold's two means serve the density binarisation too; the
    // third is taken once the density map's buffers are gone.
    BinarisationMeans means;
    means.small = BoxMean(processed, settings.smallBinarisationRadius);
    means.large = BoxMean(processed, settings.largeBinarisationRadius);
    // `scratch` keeps the density map for BinariseByDensity and for the later pass smoothing, and
    // `result.density` gets a copy.
    scratch =
        ComputeDensityMap(ThresholdAgainstTwoMeans(processed, means.small, means.large), result.directions, settings);
    result.density = scratch;
    means.medium = BoxMean(processed, settings.mediumBinarisationRadius);
    processed = BinariseByDensity(std::move(processed), scratch, means, settings);
  } else {
    // A blank image of the input's size stands in as the pass carrier for SmoothWithPassCounts,
    // and `result.density` stays empty.
    scratch = GreyImage(image.width, image.height);
    processed = BinariseByMean(processed, settings.mediumBinarisationRadius);
  }

  if (settings.ridgeSmoothingIterations + settings.extraSmoothingPasses + settings.baseSmoothingPasses != 0) {
    if (settings.ridgeSmoothingIterations != 0) processed = SmoothAlongEstimatedDirections(processed, settings);
    if (settings.extraSmoothingPasses + settings.baseSmoothingPasses != 0)
      processed = SmoothWithPassCounts(processed, result.singularPoints, settings, result.directions, scratch);
    // The smoothed image is grey again, so it is binarised once more before filtering.
    result.binary = settings.adaptiveBinarisation
                        ? FilteredBinaryByDensity(std::move(processed), scratch, settings)
                        : MajorityFilter(BinariseByMean(processed, settings.mediumBinarisationRadius));
  } else {
    // With no smoothing, the binarised image goes straight to the majority filter.
    result.binary = MajorityFilter(processed);
  }
  result.clarity = ComputeClarity(result.binary, result.directions);
  return result;
}

}  // namespace kvr::engine
