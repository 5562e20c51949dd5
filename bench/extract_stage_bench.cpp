// Extraction time per stage, with default settings, on the device's 280 x 320
// frame and the first image of each public set: where the time of one
// extraction goes. Each stage runs on the real output of the stages before
// it, computed once. Run: kvr_bench --benchmark_filter=Stage
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/finger_images.h"
#include "sdk/engine/context/engine_context.h"
#include "sdk/engine/minutiae/branch_cleanup.h"
#include "sdk/engine/minutiae/gap_bridging.h"
#include "sdk/engine/minutiae/minutia_detection.h"
#include "sdk/engine/minutiae/minutia_filters.h"
#include "sdk/engine/minutiae/thinning.h"
#include "sdk/engine/preprocessing/binarisation.h"
#include "sdk/engine/preprocessing/box_mean.h"
#include "sdk/engine/preprocessing/directional_smoothing.h"
#include "sdk/engine/preprocessing/grey_enhancement.h"
#include "sdk/engine/preprocessing/pixel_orientation.h"
#include "sdk/engine/preprocessing/ridge_smoothing.h"
#include "sdk/engine/preprocessing/segmentation.h"
#include "sdk/engine/preprocessing/singular_points.h"

namespace {

using namespace kvr::engine;
using kvr::bench::DeviceFrameFrom;
using kvr::bench::LoadPgm;

// The default recipe's intermediate results, in the order the stages make them.
struct Intermediates {
  // settings is filled by InitialiseEngineContext and shared by every stage run for this image.
  EngineContext settings;
  GreyImage input, mean, normalised, smoothedNormalised, segmentedDirections, directions, smoothed, edges, density,
      binary, ridgeSmoothed, passSmoothed, passCarrier, rebinarised, majority, thinned, cleaned;
  PixelOrientation orientation;
  std::vector<SingularCandidate> candidates;
  std::vector<SingularPoint> singularPoints;

  // Runs the whole recipe once, in stage order, so each benchmark can time one stage against the
  // real output of the stages before it. Construction happens inside ForImage, which is called
  // before a benchmark's timing loop starts.
  explicit Intermediates(const GreyImage& image) : input(image) {
    InitialiseEngineContext(settings);
    mean = Mean3x3(input);
    normalised = NormaliseContrast(mean, BoxMean(mean, settings.backgroundMeanRadius), settings.contrastWindowRadius);
    smoothedNormalised = Mean3x3(normalised);
    candidates = FindSingularCandidates(ComputeBlockFieldFromGradients(smoothedNormalised, settings));
    orientation = PixelOrientationFromGradients(smoothedNormalised, settings.pixelOrientationRadius,
                                                settings.minimumGradientStrength);
    directions = GreyImage(input.width, input.height);
    directions.pixels = orientation.direction;
    // Singular points are refined on the raw pixel directions before SegmentForeground rewrites
    // directions in place. The segmentation stage below repeats that order.
    singularPoints = RefineSingularPoints(candidates, directions, settings);
    SegmentForeground(orientation.strength, singularPoints, settings, directions);
    // Keeps the segmented directions, because the pass smoothing below replaces directions with
    // its own result.
    segmentedDirections = directions;
    smoothed = SmoothAlongDirections(mean, directions);
    edges = ThresholdAgainstTwoMeans(smoothed, settings.smallBinarisationRadius, settings.largeBinarisationRadius);
    density = ComputeDensityMap(edges, directions, settings);
    binary = BinariseByDensity(smoothed, density, settings);
    ridgeSmoothed = SmoothAlongEstimatedDirections(binary, settings);
    // SmoothWithPassCounts writes into its direction and carrier arguments, so it gets copies.
    // density stays as it was for later binarisation runs, and directions takes the updated field
    // used by final binarisation, bridging and minutiae.
    GreyImage passDirections = directions;
    passCarrier = density;
    passSmoothed = SmoothWithPassCounts(ridgeSmoothed, singularPoints, settings, passDirections, passCarrier);
    directions = passDirections;
    rebinarised = BinariseByDensity(passSmoothed, passCarrier, settings);
    majority = MajorityFilter(rebinarised);
    // Thinning, bridging and branch cleanup work in place, so each starts from a copy; majority,
    // thinned and cleaned each keep their own stage's result.
    thinned = majority;
    ThinRidges(thinned, settings.thinningIterations);
    cleaned = thinned;
    BridgeRidgeGaps(cleaned, directions, settings);
    CleanUpBranches(cleaned, directions, settings);
  }
};

const Intermediates& ForImage(const std::string& name) {
  // Cache keyed by image name. operator[] inserts an empty entry on first use, which is then
  // filled. Entries are heap-owned, so a returned reference stays valid as more images are added.
  static std::map<std::string, std::unique_ptr<Intermediates>> cache;
  auto& entry = cache[name];
  if (!entry) {
    const std::string folder = std::string(KVR_FINGERPRINT_DATA_DIR) + "/";
    GreyImage image;
    // "280x320" is the centre of the DB1 image cut to the device frame; any other name selects
    // FVC2002_<name>_B.
    if (name == "280x320") {
      GreyImage source = LoadPgm(folder + "FVC2002_DB1_B/101_1.pgm");
      if (!source.pixels.empty()) image = DeviceFrameFrom(source);
    } else {
      image = LoadPgm(folder + "FVC2002_" + name + "_B/101_1.pgm");
    }
    if (image.pixels.empty()) image = GreyImage(280, 320, 128);  // keeps the benchmark running without the data
    entry = std::make_unique<Intermediates>(image);
  }
  return *entry;
}

// Listed in the order the recipe runs them.
enum Stage {
  kEnhancement,
  kBlockField,
  kPixelOrientation,
  kSegmentation,
  kDirectionalSmoothing,
  kBinarisation,
  kRidgeSmoothing,
  kPassSmoothing,
  kFinalBinarisation,
  kThinning,
  kBridgingAndBranches,
  kMinutiae,
};

// Each iteration recomputes one stage from the cached inputs. Stages that change an image in place
// copy it inside the loop, so every iteration starts from the same input and the copy is part of
// the timing.
void RunStage(benchmark::State& state, const Intermediates& data, Stage stage) {
  const EngineContext& s = data.settings;
  for (auto _ : state) {
    switch (stage) {
      // Repeats the three enhancement steps, from the raw input up to the smoothed normalised
      // image.
      case kEnhancement: {
        GreyImage mean = Mean3x3(data.input);
        GreyImage normalised = NormaliseContrast(mean, BoxMean(mean, s.backgroundMeanRadius), s.contrastWindowRadius);
        benchmark::DoNotOptimize(Mean3x3(normalised).pixels.data());
        break;
      }
      case kBlockField:
        benchmark::DoNotOptimize(FindSingularCandidates(ComputeBlockFieldFromGradients(data.smoothedNormalised, s)));
        break;
      case kPixelOrientation:
        benchmark::DoNotOptimize(
            PixelOrientationFromGradients(data.smoothedNormalised, s.pixelOrientationRadius, s.minimumGradientStrength)
                .direction.data());
        break;
      case kSegmentation: {
        // Segmentation rewrites the direction image, so a fresh one is built from the cached pixel
        // orientation on each iteration.
        GreyImage directions(data.input.width, data.input.height);
        directions.pixels = data.orientation.direction;
        auto points = RefineSingularPoints(data.candidates, directions, s);
        benchmark::DoNotOptimize(SegmentForeground(data.orientation.strength, points, s, directions));
        break;
      }
      case kDirectionalSmoothing:
        benchmark::DoNotOptimize(SmoothAlongDirections(data.mean, data.segmentedDirections).pixels.data());
        break;
      case kBinarisation: {
        // Times the whole binarisation chain from the smoothed image: means, edge threshold,
        // density map and density-driven binarisation.
        const BinarisationMeans means = ComputeBinarisationMeans(data.smoothed, s);
        GreyImage edges = ThresholdAgainstTwoMeans(data.smoothed, means.small, means.large);
        GreyImage density = ComputeDensityMap(edges, data.segmentedDirections, s);
        benchmark::DoNotOptimize(BinariseByDensity(data.smoothed, density, means, s).pixels.data());
        break;
      }
      case kRidgeSmoothing:
        benchmark::DoNotOptimize(SmoothAlongEstimatedDirections(data.binary, s).pixels.data());
        break;
      case kPassSmoothing: {
        // Copies, because SmoothWithPassCounts writes into directions and carrier; both start from
        // the same values the constructor gave it.
        GreyImage directions = data.segmentedDirections, carrier = data.density;
        benchmark::DoNotOptimize(
            SmoothWithPassCounts(data.ridgeSmoothed, data.singularPoints, s, directions, carrier).pixels.data());
        break;
      }
      case kFinalBinarisation: {
        GreyImage majority = MajorityFilter(BinariseByDensity(data.passSmoothed, data.passCarrier, s));
        // Also times the majority filter and ComputeClarity on its result against the final
        // directions.
        benchmark::DoNotOptimize(ComputeClarity(majority, data.directions));
        break;
      }
      case kThinning: {
        GreyImage skeleton = data.majority;
        ThinRidges(skeleton, s.thinningIterations);
        benchmark::DoNotOptimize(skeleton.pixels.data());
        break;
      }
      case kBridgingAndBranches: {
        GreyImage skeleton = data.thinned;
        BridgeRidgeGaps(skeleton, data.directions, s);
        CleanUpBranches(skeleton, data.directions, s);
        benchmark::DoNotOptimize(skeleton.pixels.data());
        break;
      }
      case kMinutiae: {
        // Detection runs on a copy of the cleaned skeleton; the crowded, facing-pair and border
        // filters and CompactMinutiae then work on the detected list.
        GreyImage skeleton = data.cleaned;
        std::vector<Minutia> minutiae = DetectMinutiae(skeleton, data.directions, data.density, s);
        RemoveCrowdedMinutiae(minutiae, s);
        RemoveFacingPairs(minutiae, s);
        RemoveBorderMinutiae(minutiae, data.directions, s);
        CompactMinutiae(minutiae);
        benchmark::DoNotOptimize(minutiae.data());
        break;
      }
    }
  }
}

void RegisterStages() {
  const std::pair<Stage, const char*> stages[] = {
      {kEnhancement, "Enhancement"},
      {kBlockField, "BlockField"},
      {kPixelOrientation, "PixelOrientation"},
      {kSegmentation, "SingularPointsAndSegmentation"},
      {kDirectionalSmoothing, "DirectionalSmoothing"},
      {kBinarisation, "Binarisation"},
      {kRidgeSmoothing, "RidgeSmoothing"},
      {kPassSmoothing, "PassSmoothing"},
      {kFinalBinarisation, "FinalBinarisation"},
      {kThinning, "Thinning"},
      {kBridgingAndBranches, "BridgingAndBranches"},
      {kMinutiae, "Minutiae"},
  };
  // Registers every stage for every image: 5 images times 12 stages gives 60 benchmarks named
  // BM_Stage/<image>/<stage>.
  for (const char* image : {"280x320", "DB1", "DB2", "DB3", "DB4"})
    for (const auto& [stage, name] : stages) {
      const std::string imageName = image;
      // The lambda captures copies of the image name and the stage, so it never refers to the loop
      // variables after the loop ends.
      const Stage chosen = stage;
      benchmark::RegisterBenchmark(("BM_Stage/" + imageName + "/" + name).c_str(), [imageName,
                                                                                    chosen](benchmark::State& state) {
        RunStage(state, ForImage(imageName), chosen);
      })->Unit(benchmark::kMillisecond);
    }
}

// Calling RegisterStages in this initialiser registers the benchmarks during static
// initialisation, before the benchmark main runs.
const bool kRegistered = (RegisterStages(), true);

}  // namespace
