/*
 * Parses rezo_eval's command line in two passes. The first pass only looks for --sweep anywhere on
 * the line. The second pass reads options and their values, accepting the options common to both
 * roads plus those of the road the first pass chose. Every other word not starting with a dash is
 * collected as a set name.
 */
#include "apps/rezo_eval/eval_arguments.h"

#include <cstdlib>

namespace kvr::apps {

bool ParseEvalArguments(int argc, char** argv, EvalArguments& arguments) {
  // This runs first so that --sweep decides the road wherever it stands; "--threads 2 --sweep"
  // therefore fails, because --threads belongs to the direct road.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--sweep") arguments.sweep = true;
  const bool sweep = arguments.sweep;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--sweep") continue;
    const bool common = argument == "--data" || argument == "--out" || argument == "--fingers";
    const bool ownOption = sweep ? (argument == "--model" || argument == "--seed" || argument == "--settings")
                                 : argument == "--threads";
    if (common || ownOption) {
      if (i + 1 >= argc) return false;
      // The next word is taken as the value even when it begins with a dash.
      const char* value = argv[++i];
      if (argument == "--data") {
        arguments.data = value;
      } else if (argument == "--out") {
        arguments.out = value;
      } else if (argument == "--fingers") {
        arguments.fingers = std::atoi(value);
        // Rejects 1 and anything atoi reads as 0 or less, a non-number included.
        if (arguments.fingers <= 1) return false;
      } else if (argument == "--threads") {
        arguments.threads = std::atoi(value);
        if (arguments.threads <= 0) return false;
      } else if (argument == "--model") {
        arguments.sensorModel = std::atoi(value);
        if (arguments.sensorModel != 720 && arguments.sensorModel != 721) return false;
      } else if (argument == "--seed") {
        arguments.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
      } else {
        arguments.settingsFile = value;
      }
    } else if (!argument.empty() && argument[0] == '-') {
      return false;
    } else {
      arguments.sets.push_back(argument);
    }
  }
  // The defaults apply only when no set was named, whatever other options were given.
  if (arguments.sets.empty())
    arguments.sets = {"FVC2002_DB1_B", "FVC2002_DB2_B", "FVC2002_DB3_B", "FVC2002_DB4_B"};
  return true;
}

}  // namespace kvr::apps
