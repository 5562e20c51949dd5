// rezo_eval --sweep: the three roads of a set side by side.
#include "apps/rezo_eval/sweep_report.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "apps/rezo_eval/det_curve.h"
#include "apps/rezo_eval/sweep_road.h"
#include "apps/rezo_extract/image_files.h"

namespace kvr::apps {
namespace {

// The sets' resolutions; the sensor's is 500 dpi.
double SetDpi(const std::string& set) { return set.find("DB2") != std::string::npos ? 569 : 500; }

// Same formatting as the direct road's: 0.0123 gives "  1.23 %".
std::string Percent(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.2f %%", 100.0 * rate);
  return text;
}

// One table line: the label padded to 26 columns, then the whole-image, swept-band and sweep
// columns.
void Row(const char* label, const std::string& whole, const std::string& band, const std::string& sweep) {
  std::printf("  %-26s %-16s %-16s %s\n", label, whole.c_str(), band.c_str(), sweep.c_str());
}

// One row per rate; the two threshold-48 rows show each result's atEngineThreshold.
void Rates(const ErrorRates& whole, const ErrorRates& band, const ErrorRates& sweep) {
  Row("EER", Percent(whole.equalErrorRate), Percent(band.equalErrorRate), Percent(sweep.equalErrorRate));
  Row("FNMR at FMR 1 %", Percent(whole.fnmrAtFmr1), Percent(band.fnmrAtFmr1), Percent(sweep.fnmrAtFmr1));
  Row("FNMR at FMR 0.1 %", Percent(whole.fnmrAtFmr01), Percent(band.fnmrAtFmr01), Percent(sweep.fnmrAtFmr01));
  Row("FMR at threshold 48", Percent(whole.atEngineThreshold.falseMatchRate),
      Percent(band.atEngineThreshold.falseMatchRate), Percent(sweep.atEngineThreshold.falseMatchRate));
  Row("FNMR at threshold 48", Percent(whole.atEngineThreshold.falseNonMatchRate),
      Percent(band.atEngineThreshold.falseNonMatchRate), Percent(sweep.atEngineThreshold.falseNonMatchRate));
}

// Tallies every sweep's final result and attempts, but counts status and stitched rows only over
// sweeps whose result is 1. A matchesHost below 0 means not checked and is left out of the
// agreement count.
void SweepFigures(const SweepRoadResult& road) {
  std::map<int, int> results, statuses;
  double rows = 0;
  int captured = 0, attempts = 0, checked = 0, agreeing = 0;
  for (const SweepOutcome& s : road.sweeps) {
    ++results[s.result];
    attempts += s.attempts;
    checked += s.matchesHost >= 0;
    agreeing += s.matchesHost == 1;
    if (s.result != 1) continue;
    ++captured;
    ++statuses[s.status];
    rows += s.rowsStitched;
  }
  std::printf("  %zu images, %d sweeps (another after each -4, at most 3 an image); final results:", road.sweeps.size(),
              attempts);
  // The maps print in ascending key order as "key: count;".
  for (const auto& [result, count] : results) std::printf(" %d: %d;", result, count);
  std::printf(" status");
  for (const auto& [status, count] : statuses) std::printf(" %d: %d;", status, count);
  std::printf("\n");
  // The mean rows are taken over captured sweeps only and skipped when there are none.
  if (captured > 0)
    std::printf("  mean %.0f rows stitched; stitched again from the frames read, the same template: %d of %d\n",
                rows / captured, agreeing, checked);
}

}  // namespace

// Returns 2 like the direct road's usage; main returns it on a bad sweep command line.
int SweepUsage() {
  std::fprintf(stderr,
               "usage: rezo_eval --sweep [--data DIR] [--out DIR] [--fingers N] [--model 720|721] [--seed N]\n"
               "                 [--settings FILE.reg] [SET...]\n"
               "  every image swept over an emulated sensor and captured with KVRRX720Extract on a virtual PC;\n"
               "  printed beside the direct road on the whole images and on the band each sweep covered\n"
               "  --settings FILE  the delivered settings (default config/delivered_settings.reg)\n");
  return 2;
}

// For each set, runs the sweep road, then the direct road with device settings on the sweep's
// whole images and on its swept bands, and prints the three side by side. A failure is counted and
// the next set still runs.
int SweepMain(const EvalArguments& arguments) {
  const std::string& out = arguments.out;
  const std::string& data = arguments.data;
  const std::vector<std::string>& sets = arguments.sets;
  SweepRoadOptions options;
  // These options stay the same for every set; the dpi and the band folder are set again inside
  // the loop.
  options.onlyFingers = arguments.fingers;
  options.sensorModel = arguments.sensorModel;
  options.seed = arguments.seed;
  options.settingsFile = arguments.settingsFile;

  int failures = 0;
  for (const std::string& set : sets) {
    std::string error;
    const std::vector<FingerImage> images = ListFingerImages(data + "/" + set, error);
    SweepRoadResult road;
    SetEvaluation whole, band;
    // For example, a DB2 set runs at 569 dpi and the others at 500.
    options.dpi = SetDpi(set);
    options.bandFolder = out + "/" + set + "_band";
    // The checks short-circuit, so the direct-road evaluations run only after the sweep road
    // succeeded, on the images it returned. An empty listing keeps ListFingerImages' error.
    if (images.empty() || !EvaluateSweepRoad(images, options, road, error) ||
        !EvaluateSet(road.images, EngineSettings::kDevice, 0, whole, error) ||
        !EvaluateSet(road.bandImages, EngineSettings::kDevice, 0, band, error)) {
      std::fprintf(stderr, "rezo_eval: %s: %s\n", set.c_str(), error.c_str());
      ++failures;
      continue;
    }
    std::printf("%s (%.0f dpi): %zu images, model %d, sweep seed %u, device settings (profile 800); %.0f s\n",
                set.c_str(), options.dpi, road.images.size(), options.sensorModel, options.seed, road.seconds);
    SweepFigures(road);
    Row("", "whole image", "swept band", "sweep");
    std::printf(" every pair: %zu genuine, %zu impostor\n", road.genuine.size(), road.impostor.size());
    Rates(whole.pairs, band.pairs, road.pairs);
    // The ratio is printed only when the band EER is positive, so there is no division by zero.
    if (band.pairs.equalErrorRate > 0)
      std::printf("  sweep EER / band EER: %.2f\n", road.pairs.equalErrorRate / band.pairs.equalErrorRate);
    std::printf(" enrolment road: impressions 1-3 merged against 4-8 (sweep: KVRRX720GenFeature, Identify1/2/3)\n");
    Row("fingers that did not enrol", std::to_string(whole.enrolmentFailures), std::to_string(band.enrolmentFailures),
        std::to_string(road.enrolmentFailures));
    Rates(whole.enrolment, band.enrolment, road.enrolment);
    std::printf("  KVRRX720Identify2 accepted %d of %d genuine and %d of %d impostor sweeps\n",
                road.identifyMatches[1], road.identifyComparisons[1], road.identifyMatches[0],
                road.identifyComparisons[0]);

    // All four curves go into one SVG per set, named SET_sweep.svg under the output folder.
    const std::string svg = DetCurveSvg(set + ", every pair, device settings",
                                        {{"whole image", "#1f77b4", whole.pairs.curve},
                                         {"swept band", "#2ca02c", band.pairs.curve},
                                         {"sweep (KVRRX720Extract)", "#d62728", road.pairs.curve},
                                         {"sweep enrolment: merged 1-3 vs 4-8", "#9467bd", road.enrolment.curve}});
    const std::string path = out + "/" + set + "_sweep.svg";
    if (!WriteFile(path, std::vector<uint8_t>(svg.begin(), svg.end()))) {
      std::fprintf(stderr, "rezo_eval: cannot write %s\n", path.c_str());
      ++failures;
    } else {
      std::printf("  DET curves: %s\n", path.c_str());
    }
    // One finger's stitched images, for a person to look at.
    std::string pictures;
    // Walks the leading images while they share the first image's finger, taking the stitched
    // picture from the sweep at the same index.
    for (size_t i = 0; i < road.images.size() && road.images[i].finger == road.images[0].finger; ++i) {
      const std::string png = out + "/" + set + "_sweep_" + std::to_string(road.images[i].finger) + "_" +
                              std::to_string(road.images[i].impression) + ".png";
      // A failed write is counted and stops this finger's pictures; the rest of the set's report
      // is already printed.
      if (!WritePng(png, 280, 320, 1, road.sweeps[i].stitched, &error)) {
        std::fprintf(stderr, "rezo_eval: %s\n", error.c_str());
        ++failures;
        break;
      }
      // The first picture is listed with its full path and later ones by file name only, e.g.
      // "out/S_sweep_1_1.png, S_sweep_1_2.png".
      pictures = pictures.empty() ? png : pictures + ", " + png.substr(png.rfind('/') + 1);
    }
    std::printf("  stitched images: %s\n\n", pictures.c_str());
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace kvr::apps
