// The sweep road: every image of a set swept over an emulated sensor and
// captured by Ridgeon's own exports on a virtual PC, then scored as the
// direct road scores images; beside it the direct road on the band of each
// image that the sweep covered, placed as stitching places it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apps/rezo_eval/error_rates.h"
#include "apps/rezo_eval/set_evaluation.h"

namespace kvr::apps {

struct SweepRoadOptions {
  int sensorModel = 720;
  double dpi = 500;         // the set's resolution
  uint32_t seed = 20261215;  // sweep conditions are drawn from it, so runs repeat
  int onlyFingers = 0;       // > 0: the first that many fingers
  std::string bandFolder;    // where the band views are written as PGM (they are evaluated from there)
  std::string settingsFile = "config/delivered_settings.reg";  // imported into the virtual PC's registry
};

// One image's sweep.
struct SweepOutcome {
  int result = 0;          // KVRRX720Extract's (of the last attempt)
  int attempts = 0;        // sweeps made: one more after each that was too short (-4), at most 3
  int status = 0;          // code 897 after it
  int rowsStitched = 0;
  std::vector<uint8_t> stitched;  // the host's 280 x 320 image, stitched again from the frames it read
  int matchesHost = -1;           // 1: that image extracts to the export's template; 0: it does not; -1: not checked
  double rowsPerFrame = 0, driftColumnsPerFrame = 0, columnOffset = 0;
};

struct SweepRoadResult {
  std::vector<FingerImage> images;  // those evaluated
  std::vector<SweepOutcome> sweeps;
  // Every pair of the flat list scored from the templates Extract returned
  // (a failed sweep scores 0 against everything).
  std::vector<int> genuine, impostor;
  ErrorRates pairs;
  // KVRRX720GenFeature of impressions 1-3, then KVRRX720Identify1/2/3
  // against the sweeps of impressions 4-8: the engine's decisions, and the
  // raw scores of the same comparisons for the curve.
  int enrolmentFailures = 0;
  int identifyMatches[2] = {0, 0};  // impostor, genuine comparisons Identify2 accepted
  int identifyComparisons[2] = {0, 0};
  std::vector<int> enrolledGenuine, enrolledImpostor;
  ErrorRates enrolment;
  std::vector<FingerImage> bandImages;  // the band views, as files for the direct road
  double seconds = 0;
};

bool EvaluateSweepRoad(const std::vector<FingerImage>& images, const SweepRoadOptions& options, SweepRoadResult& result,
                       std::string& error);

// The band a sweep covered: `rows` image rows from `firstRow` and 192
// columns from `firstColumn` of the image at the sensor's resolution, placed
// in a white 280 x 320 frame from column 44, as stitching places rows.
std::vector<uint8_t> BandView(const std::vector<uint8_t>& pixels, int width, int height, int firstRow,
                              int firstColumn, int rows);

}  // namespace kvr::apps
