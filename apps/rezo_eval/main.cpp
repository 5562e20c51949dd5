// rezo_eval: accuracy of the whole engine on fingerprint image sets, with the
// engine's defaults and with the device layer's settings side by side.
//
//   rezo_eval [--data DIR] [--out DIR] [--fingers N] [--threads N] [SET...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/rezo_eval/det_curve.h"
#include "apps/rezo_eval/eval_arguments.h"
#include "apps/rezo_eval/set_evaluation.h"
#include "apps/rezo_eval/sweep_report.h"
#include "apps/rezo_extract/image_files.h"

namespace {

using namespace kvr::apps;

// Prints both roads' synopsis to stderr; main returns its 2 on a bad command line.
int Usage() {
  std::fprintf(stderr,
               "usage: rezo_eval [--data DIR] [--out DIR] [--fingers N] [--threads N] [SET...]\n"
               "       rezo_eval --sweep ... (the sweep road; rezo_eval --sweep --help)\n"
               "  --data DIR    folder holding the sets (default ../shared/data/fingerprints)\n"
               "  --out DIR     where the DET curves go as SET_general.svg and SET_device.svg (default .)\n"
               "  --fingers N   only the first N fingers of each set\n"
               "  --threads N   threads extracting and scoring (default one per processor; same results)\n"
               "  SET           set folders under DIR (default FVC2002_DB1_B .. FVC2002_DB4_B)\n");
  return 2;
}

// Formats a fraction as a percentage six wide with two decimals, e.g. 0.0123 gives "  1.23 %".
std::string Percent(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%6.2f %%", 100.0 * rate);
  return text;
}

// One table line: the label padded to 34 columns, then the General column and the device column.
void Row(const char* label, const std::string& general, const std::string& device) {
  std::printf("  %-34s %-22s %s\n", label, general.c_str(), device.c_str());
}

// The last two rows say 48 because they show atEngineThreshold, which the evaluation fills from
// the engine's own decisions at threshold 48.
void PrintRates(const ErrorRates& general, const ErrorRates& device) {
  Row("EER", Percent(general.equalErrorRate), Percent(device.equalErrorRate));
  Row("FNMR at FMR 1 %", Percent(general.fnmrAtFmr1), Percent(device.fnmrAtFmr1));
  Row("FNMR at FMR 0.1 %", Percent(general.fnmrAtFmr01), Percent(device.fnmrAtFmr01));
  Row("FMR at threshold 48", Percent(general.atEngineThreshold.falseMatchRate),
      Percent(device.atEngineThreshold.falseMatchRate));
  Row("FNMR at threshold 48", Percent(general.atEngineThreshold.falseNonMatchRate),
      Percent(device.atEngineThreshold.falseNonMatchRate));
}

}  // namespace

int main(int argc, char** argv) {
  EvalArguments arguments;
  // The sweep flag is set by the first parsing pass even when parsing later fails, so the usage
  // text shown matches the road that was asked for.
  if (!ParseEvalArguments(argc, argv, arguments)) return arguments.sweep ? SweepUsage() : Usage();
  if (arguments.sweep) return SweepMain(arguments);
  // The wall time printed at the end covers every set, failed ones included.
  const auto start = std::chrono::steady_clock::now();
  const std::string& data = arguments.data;
  const std::string& out = arguments.out;
  const std::vector<std::string>& sets = arguments.sets;
  const int fingers = arguments.fingers, threads = arguments.threads;

  // Counts sets that could not be listed or evaluated and SVG files that could not be written. Any
  // one of them makes the exit code 1, but the remaining sets still run.
  int failures = 0;
  for (const std::string& set : sets) {
    std::string error;
    const std::vector<FingerImage> images = ListFingerImages(data + "/" + set, error);
    if (images.empty()) {
      std::fprintf(stderr, "rezo_eval: %s\n", error.c_str());
      ++failures;
      continue;
    }
    // Each EvaluateSet call initialises and finalises the engine itself, so the two settings run
    // one after the other on the same images.
    SetEvaluation general, device;
    if (!EvaluateSet(images, EngineSettings::kGeneral, fingers, general, error, threads) ||
        !EvaluateSet(images, EngineSettings::kDevice, fingers, device, error, threads)) {
      std::fprintf(stderr, "rezo_eval: %s: %s\n", set.c_str(), error.c_str());
      ++failures;
      continue;
    }
    std::printf("%s: %d images; mean minutiae %.1f (General) %.1f (device)\n", set.c_str(), general.images,
                general.meanMinutiae, device.meanMinutiae);
    Row("", SettingsName(EngineSettings::kGeneral), SettingsName(EngineSettings::kDevice));
    // The pair counts come from the General run alone. They depend only on the chosen images, so
    // the device run has the same counts.
    std::printf(" every pair: %zu genuine, %zu impostor\n", general.genuine.size(), general.impostor.size());
    PrintRates(general.pairs, device.pairs);
    // The enrolment counts likewise do not depend on the settings, because a finger that fails to
    // merge still gets all its comparisons.
    std::printf(
        " enrolment road: impressions 1-3 merged (mode 22, merge threshold 48) against 4-8: %zu genuine, %zu "
        "impostor\n",
        general.enrolledGenuine.size(), general.enrolledImpostor.size());
    Row("fingers that did not enrol", std::to_string(general.enrolmentFailures),
        std::to_string(device.enrolmentFailures));
    PrintRates(general.enrolment, device.enrolment);
    std::printf("  %-34s %.1f s / %.1f s              %.1f s / %.1f s\n", "extraction / pair scoring",
                general.extractionSeconds, general.matchingSeconds, device.extractionSeconds, device.matchingSeconds);

    // One entry per settings lets the same loop write both DET files. For example, set
    // FVC2002_DB1_B with --out res gives res/FVC2002_DB1_B_general.svg and
    // res/FVC2002_DB1_B_device.svg.
    const struct {
      const char* suffix;
      const SetEvaluation* result;
      EngineSettings settings;
    } runs[] = {{"general", &general, EngineSettings::kGeneral}, {"device", &device, EngineSettings::kDevice}};
    for (const auto& run : runs) {
      const std::string svg = DetCurveSvg(set + ", " + SettingsName(run.settings),
                                          {{"every pair", "#1f77b4", run.result->pairs.curve},
                                           {"enrolment: merged 1-3 vs 4-8", "#d62728", run.result->enrolment.curve}});
      const std::string path = out + "/" + set + "_" + run.suffix + ".svg";
      // The SVG text is written as raw bytes. A failed write is counted but stops neither the
      // other file nor the other sets.
      if (!WriteFile(path, std::vector<uint8_t>(svg.begin(), svg.end()))) {
        std::fprintf(stderr, "rezo_eval: cannot write %s\n", path.c_str());
        ++failures;
      } else {
        std::printf("  DET curve: %s\n", path.c_str());
      }
    }
    std::printf("\n");
  }
  std::printf("wall time: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return failures == 0 ? 0 : 1;
}
