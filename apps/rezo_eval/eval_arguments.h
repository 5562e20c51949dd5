// rezo_eval's command line, shared by the direct road and the sweep road:
// the options both take, the default sets, and each road's own options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::apps {

struct EvalArguments {
  std::string data = "../shared/data/fingerprints";
  std::string out = ".";
  std::vector<std::string> sets;  // the four development sets when none is named
  int fingers = 0;                // > 1: only the first that many fingers
  // The direct road's own.
  int threads = 0;  // 0: one per processor
  // The sweep road's own.
  bool sweep = false;
  int sensorModel = 720;
  uint32_t seed = 20261215;
  std::string settingsFile = "config/delivered_settings.reg";
};

// False on an unknown option, a missing value or a value out of range, and on
// an option of the other road.
bool ParseEvalArguments(int argc, char** argv, EvalArguments& arguments);

}  // namespace kvr::apps
