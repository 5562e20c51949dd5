// Runs the engine over a fingerprint image set laid out as FFF_I.pgm (finger,
// impression): every image extracted, every genuine and impostor pair scored
// with the raw score, and the device's enrolment road (impressions 1-3 merged,
// then compared with impressions 4-8).
#pragma once

#include <string>
#include <vector>

#include "apps/rezo_eval/error_rates.h"

namespace kvr::apps {

struct FingerImage {
  int finger = 0;
  int impression = 0;
  std::string path;
};

// The images of a folder in (finger, impression) order; empty with `error`
// set when the folder cannot be read or holds no such image.
std::vector<FingerImage> ListFingerImages(const std::string& folder, std::string& error);

enum class EngineSettings {
  kGeneral,  // the engine's defaults: profile 0, "General"
  kDevice,   // what the device layer sets: profile 800 and thresholds 48
};
const char* SettingsName(EngineSettings settings);

struct SetEvaluation {
  int images = 0;
  double meanMinutiae = 0;
  // Raw scores with the match threshold at 0, so that they cover the whole
  // range; the rates at threshold 48 come from the engine's own decisions.
  std::vector<int> genuine, impostor;  // every pair of the flat list, i < j
  ErrorRates pairs;
  int enrolmentFailures = 0;  // fingers whose impressions 1-3 did not merge (their scores count as 0)
  std::vector<int> enrolledGenuine, enrolledImpostor;
  ErrorRates enrolment;
  double extractionSeconds = 0;  // wall time
  double matchingSeconds = 0;    // wall time
};

// `onlyFingers` > 0 keeps the first that many fingers. Images are extracted
// and pairs scored on `threads` threads (0: one per processor); the results do
// not depend on it. Returns false with `error` set when an image cannot be
// read or the engine fails.
bool EvaluateSet(const std::vector<FingerImage>& images, EngineSettings settings, int onlyFingers,
                 SetEvaluation& result, std::string& error, int threads = 0);

}  // namespace kvr::apps
