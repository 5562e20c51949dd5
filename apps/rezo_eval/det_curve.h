// DET curves (false non-match rate against false match rate, both on
// logarithmic axes) as SVG pictures.
#pragma once

#include <string>
#include <vector>

#include "apps/rezo_eval/error_rates.h"

namespace kvr::apps {

struct DetSeries {
  std::string label;
  std::string colour;  // any SVG colour
  std::vector<OperatingPoint> curve;
};

std::string DetCurveSvg(const std::string& title, const std::vector<DetSeries>& series);

}  // namespace kvr::apps
